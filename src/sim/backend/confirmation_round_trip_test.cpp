// The simulator's confirmation files as the shop's confirmation import reads them.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/guard.h"
#include "lib/order_process_classes.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "sim/backend/edi_process_simulator.h"
#include "tests/support/test_shop.h"

namespace qel::sim {
namespace {

class ConfirmationRoundTrip : public test::ShopTest {};

TEST_P(ConfirmationRoundTrip, TheShopImportsWhatTheBackendConfirms) {
    for (bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "xml confirmation" : "edi confirmation");
        Connection& db = shop().db();
        db.execute("DELETE FROM ORDERHEADER");
        for (const char* orderId : {"W1", "W2"}) {
            db.execute("INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, WEBPAYMENTMETHOD) VALUES (?, 1, 1)",
                       {orderId});
        }
        BackendExchange exchange;
        exchange.bisid = "1";
        exchange.exportFile = shop().home() + "/edi/out/orders.edi";
        exchange.confirmationFile = shop().home() + "/edi/in/confirm." + (xml ? "xml" : "txt");
        exchange.xmlConfirmation = xml;
        exchange.fieldSeparator = ";";
        exchange.ftp.useFtp = "false";
        test::writeFile(exchange.exportFile, "ENV;W1;x;WWW;ORDER;;\r\nHDR;W1\r\nENV;W2;x;WWW;ORDER;;\r\n");
        SalesOrderNumbers numbers;
        BackendRunReport report = EdiProcessSimulator(exchange, numbers, shop().home() + "/sim", [] {
                                      return DateTime{2026, 1, 2};
                                  }).runOnce();
        ASSERT_EQ(report.confirmed.size(), 2u);

        auto confirmation = Sls_GetComponent<WebOrderConfirmationOperations>(kWebOrderConfirmationProgId);
        confirmation->Run("1", exchange.confirmationFile, xml ? "1" : "0", ";", "false", "", "", "", "", "",
                          "");

        Recordset orders =
            db.query("SELECT ORDERID, ORDERSTATUS, SALESORDERNR FROM ORDERHEADER ORDER BY ORDERID");
        for (const Confirmation& expected : report.confirmed) {
            ASSERT_FALSE(orders.eof());
            EXPECT_EQ(orders.field("ORDERID").toText(), expected.webOrderId);
            EXPECT_EQ(orderStatusOf(orders.field("ORDERSTATUS")), OrderStatus::Confirmed);
            EXPECT_EQ(trim(orders.field("SALESORDERNR").toText()), expected.salesOrderNr);
            orders.moveNext();
        }
        EXPECT_FALSE(std::filesystem::exists(exchange.confirmationFile)) << "the shop removes a file it used";
    }
}

INSTANTIATE_SHOP_TEST(ConfirmationRoundTrip);

}  // namespace
}  // namespace qel::sim
