#include <gtest/gtest.h>

#include <string>

#include "export/web_order_export.h"
#include "lib/host/business_partner.h"
#include "platform/registry.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

// Partner 7 has address 1 as its postal and address 2 as its shipping address.
class DetermineAddressInfoTest : public test::ShopTest {
protected:
    void SetUp() override {
        test::ShopTest::SetUp();
        if (shopMissing()) return;
        Connection& db = shop().db();
        db.execute(
            "INSERT INTO BUSINESSPARTNER (BUSINESSPARTNERID, NAME, POSTALADDRESSID, SHIPPINGADDRESSID) "
            "VALUES (7, 'Acme', 1, 2)");
        const std::pair<int, Variant> codes[] = {
            {1, Variant::null()}, {2, Variant::null()}, {3, "AB1230"}, {4, "XY0000"},
            {5, "ABCDEFGHIJK"},   {6, "   "},           {7, "12"}};
        for (const auto& [address, code] : codes) {
            db.execute("INSERT INTO ADDRESS (ADDRESSID, BUSINESSPARTNERID, BISADDRESSCODE) VALUES (?, 7, ?)",
                       {address, code});
        }
    }
};

TEST_P(DetermineAddressInfoTest, ChoosesBetweenCodeDefaultAndFullAddress) {
    struct Case {
        int address;
        const char* kind;
        const char* backend;
        int32_t result;
        const char* code;  // o_sAddressCodeID afterwards; it starts as "old"
    };
    const Case cases[] = {
        {3, "DEL", "kx4", addressinfo::Code, "123"},        // first three of the last four
        {4, "DEL", "kx4", addressinfo::FullAddress, ""},    // "000" is no code
        {2, "DEL", "kx4", addressinfo::Default, ""},        // the shipping address, no code
        {1, "INV", "kx4", addressinfo::Default, ""},        // the postal address, no code
        {1, "DEL", "kx4", addressinfo::FullAddress, ""},    // postal is not the delivery default
        {7, "DEL", "kx4", addressinfo::Code, "12"},         // shorter than four characters
        {5, "DEL", "kx5", addressinfo::Code, "ABCDEFGHI"},  // first nine
        {6, "INV", "kx5", addressinfo::FullAddress, ""},    // blank is no code
        {2, "DEL", "kx5", addressinfo::Default, ""},
        {3, "DEL", "kx3", addressinfo::FullAddress, "old"},  // other backends never have a code
        {2, "DEL", "", addressinfo::Default, "old"},
    };
    WebOrderExport exporter;
    for (const Case& c : cases) {
        std::string code = "old";
        EXPECT_EQ(exporter.DetermineAddressInfo(7, c.address, c.kind, code, Variant(c.backend)), c.result)
            << c.address << " " << c.kind << " " << c.backend;
        EXPECT_EQ(code, c.code) << c.address << " " << c.kind << " " << c.backend;
    }
}

TEST_P(DetermineAddressInfoTest, AFailureGivesZeroAndKeepsTheCode) {
    ScopedComponent broken(kBusinessPartnerProgId, [] { return std::shared_ptr<Component>(); });
    WebOrderExport exporter;
    std::string code = "old";
    EXPECT_EQ(exporter.DetermineAddressInfo(7, 3, "DEL", code, Variant("kx4")), addressinfo::Failed);
    EXPECT_EQ(code, "old");
    bool logged = false;
    for (const auto& entry : shop().logEntries()) {
        logged |= entry["text"].get<std::string>().find(
                      "QelOrderProcess.WebOrderExport.DetermineAddressInfo") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

INSTANTIATE_SHOP_TEST(DetermineAddressInfoTest);

}  // namespace
}  // namespace qel
