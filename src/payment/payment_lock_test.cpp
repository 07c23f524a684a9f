// One payment run per order: an order another run holds is busy.
#include <gtest/gtest.h>

#include <filesystem>

#include "payment/cc_payment.h"
#include "payment/payment_test_fixture.h"
#include "platform/db/database_lock.h"
#include "tests/support/failure_of.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::failureOf;

class PaymentLockTest : public test::PaymentShopTest {
protected:
    CCPayment payment_;
};

TEST_P(PaymentLockTest, AnOrderHeldByAnotherRunIsBusy) {
    addOrder("L1", 4, {{1, 1, "10"}});
    addAuthorization("L1", "4111111111111111", 5);
    {
        const std::string shopDb = shop().connectionString();
        // Holding this lock makes L1 look as if another run has it.
        const auto other = DatabaseLock::tryTake(shopDb, paymentLockName("L1"));
        ASSERT_TRUE(other.has_value());
        // A second take of the same name fails, even from this process.
        EXPECT_FALSE(DatabaseLock::tryTake(shopDb, paymentLockName("L1")).has_value());
        // L2's name is free; its lock is dropped again as soon as the temporary ends.
        EXPECT_TRUE(DatabaseLock::tryTake(shopDb, paymentLockName("L2")).has_value());
        // Run finds L1 busy and returns false before any request reaches the gateway.
        EXPECT_FALSE(payment_.Run("L1"));
        EXPECT_TRUE(requests_.empty());
        EXPECT_NE(logText().find("Order L1 is busy"), std::string::npos);
    }
    // Leaving the block destroys `other` and releases L1, so the same Run now sends its request.
    EXPECT_TRUE(payment_.Run("L1"));
    EXPECT_EQ(requests_.size(), 1u);
}

INSTANTIATE_SHOP_TEST(PaymentLockTest);

}  // namespace
}  // namespace qel
