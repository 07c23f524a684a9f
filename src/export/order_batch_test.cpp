// The selection of the export: which orders, in which order, read a page at a time.
#include "export/order_batch.h"

#include <gtest/gtest.h>

#include "platform/db/connection.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

class SelectSubmittedOrdersTest : public test::ShopTest {};

// Pages of two: the selection crosses pages, partners (none first) come in order and, within
// one, the orders by id; orders of another BIS instance or past status new are left out.
TEST_P(SelectSubmittedOrdersTest, ByPartnerThenOrderIdAcrossPages) {
    Connection& db = shop().db();
    const struct {
        const char* id;
        int status;
        Variant bisid, partner;
    } orders[] = {{"A1", 0, Variant::null(), 3},
                  {"A2", 0, 1, 1},
                  {"A3", 0, 2, 1},  // A3: another BIS instance
                  {"A4", 1, 1, 1},  // A4: exported already
                  {"A5", 0, 1, Variant::null()},
                  {"A6", 0, 1, 3},
                  {"A7", 0, Variant::null(), 1},
                  {"A0", 0, 1, 3}};
    for (const auto& order : orders) {
        db.execute(
            "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, BISID, BUSINESSPARTNERID) VALUES (?, ?, ?, ?)",
            {order.id, order.status, order.bisid, order.partner});
    }
    const std::vector<std::string> expected = {"A5", "A2", "A7", "A0", "A1", "A6"};
    for (const int page : {1, 2, 5000})
        EXPECT_EQ(selectSubmittedOrders(db, 1, page), expected) << "page " << page;
    db.execute("DELETE FROM ORDERHEADER");
    EXPECT_TRUE(selectSubmittedOrders(db, 1, 2).empty());
}

INSTANTIATE_SHOP_TEST(SelectSubmittedOrdersTest);

}  // namespace
}  // namespace qel
