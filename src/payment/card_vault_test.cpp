// Card numbers at rest: sealed with a key of mode 0600, opened only for the gateway.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "payment/card_vault.h"
#include "payment/cc_payment.h"
#include "payment/payment_test_fixture.h"
#include "tests/support/failure_of.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::failureOf;

class CardVaultTest : public test::PaymentShopTest {
protected:
    CCPayment payment_;
};

TEST_P(CardVaultTest, CardNumbersAreSealedWithAKeyOfModeSixHundred) {
    const std::string sealed = sealCardNumber("4111111111111111");
    EXPECT_EQ(sealed.rfind("sealed:1111:", 0), 0u);
    EXPECT_NE(sealCardNumber("4111111111111111"), sealed);  // a fresh nonce each time
    EXPECT_EQ(openCardNumber(sealed), "4111111111111111");
    EXPECT_EQ(openCardNumber("4111111111111111"), "4111111111111111");  // stored before sealing
    struct stat info {};
    ASSERT_EQ(::stat(cardKeyFilePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(cardKeyFilePath(), shop().home() + "/config/card.key");

    // Plain numbers already stored (sample data, older rows) are sealed by init.
    addAuthorization("K1", "5555555555554444", 5);
    prepareCardStore(shop().db());
    const std::string stored = shop()
                                   .db()
                                   .query("SELECT CUSTOMER_CC_NUMBER FROM AUTHORIZATIONLOG")
                                   .field("CUSTOMER_CC_NUMBER")
                                   .toText();
    EXPECT_EQ(maskCardNumber(stored), "****4444");
    EXPECT_EQ(openCardNumber(stored), "5555555555554444");

    // Without its key a sealed number does not open, and the failure shows no digits.
    forgetCardKey();
    ::setenv("QEL_CARD_KEY_FILE", (shop().home() + "/config/other.key").c_str(), 1);
    const auto failure = failureOf([&] { openCardNumber(stored); });
    ::unsetenv("QEL_CARD_KEY_FILE");
    forgetCardKey();
    EXPECT_NE(failure.Number, 0);
    EXPECT_EQ(failure.Description.find("5555"), std::string::npos);
}

TEST_P(CardVaultTest, RunSendsTheOpenedCardAndLogsOnlySealedNumbers) {
    addOrder("P1", 4, {{1, 1, "10"}});
    addAuthorization("P1", sealCardNumber("4111111111111111"), 30);
    ASSERT_TRUE(payment_.Run("P1"));
    EXPECT_EQ(requests_[0].field("customer_cc_number"), "4111111111111111");
    EXPECT_EQ(countRows("SELECT * FROM AUTHORIZATIONLOG WHERE CUSTOMER_CC_NUMBER LIKE '%4111111111111111%'"),
              0);
    EXPECT_EQ(countRows("SELECT * FROM AUTHORIZATIONLOG WHERE CUSTOMER_CC_NUMBER LIKE 'sealed:1111:%'"), 2);
}

INSTANTIATE_SHOP_TEST(CardVaultTest);

}  // namespace
}  // namespace qel
