// Requisition intake against the sample shop, on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "lib/sales.h"
#include "requisition/partner_urls.h"
#include "requisition/purvex.h"
#include "requisition/requisition_document.h"
#include "tests/support/failure_of.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

class RequisitionIntakeTest : public test::ShopTest {
protected:
    bool wantsSampleData() const override { return true; }
    void SetUp() override {
        ShopTest::SetUp();
        if (shopMissing()) return;
        for (const int partner : {1, 3, 77, 40000}) allow(partner, "http://127.0.0.1:18080/cobalt/");
    }
    void allow(int partner, const std::string& url) {
        PartnerUrls(shop().home() + "/config/partner-urls").allow(partner, url);
    }

    RequisitionOutcome process(const std::vector<RequisitionEntry>& entries) {
        return Purvex().ProcessRequisition(requisitionDocument(entries));
    }
    int count(const std::string& sql, const std::vector<Variant>& params = {}) {
        return shop().db().query("SELECT COUNT(*) AS N FROM " + sql, params).field("N").toInt32();
    }
    Recordset order(const std::string& orderId) {
        return shop().db().query(
            "SELECT h.ORDERSTATUS, h.BILLINGADDRESSID, h.SHIPPINGADDRESSID, h.CUSTOMERPONR, "
            "h.ACKNOWLEDGEMENTURL, "
            "h.CURRENCYSYMBOL, h.TOTAL, h.BUSINESSPARTNERID, h.BASKETDATE, l.QUANTITY, l.ADDRESSID, l.PRICE, "
            "l.AMOUNT, l.REQUESTDATE, l.PARTNUMBER FROM ORDERHEADER h, ORDERLINE l WHERE h.ORDERID = ? AND "
            "l.ORDERID = h.ORDERID",
            {orderId});
    }
    std::vector<std::string> errorTexts() {
        std::vector<std::string> texts;
        for (const auto& entry : shop().logEntries())
            if (entry.value("severity", -1) == 0) texts.push_back(entry.value("text", ""));
        return texts;
    }
};

TEST_P(RequisitionIntakeTest, GoodAndBadRequisitionsOfOneDocument) {
    RequisitionEntry good;
    good.id = "REQ-100";
    good.quantity = "3";
    good.unitCost = "12.5";
    good.discountAmount = "2.5";
    good.currency = "USD";
    RequisitionEntry bad = good;
    bad.id = "REQ-101";
    bad.partNumber = "NO-SUCH-PART";
    const RequisitionOutcome outcome = process({bad, good});

    ASSERT_EQ(outcome.accepted.size(), 1u);
    EXPECT_EQ(outcome.accepted[0].requisitionId, "REQ-100");
    ASSERT_EQ(outcome.refused.size(), 1u);
    EXPECT_EQ(outcome.refused[0].requisitionId, "REQ-101");
    EXPECT_EQ(outcome.refused[0].number, purvexInvalidSupplierPartNumber);
    EXPECT_EQ(outcome.refused[0].reason, "Cannot find the productid for BuyingPartNumber: NO-SUCH-PART");

    Recordset saved = order(outcome.accepted[0].orderId);
    ASSERT_EQ(saved.recordCount(), 1u);
    EXPECT_EQ(saved.field("ORDERSTATUS").toInt32(), 0);
    EXPECT_EQ(saved.field("CUSTOMERPONR").toText(), "REQ-100");
    EXPECT_EQ(saved.field("ACKNOWLEDGEMENTURL").toText(), "http://127.0.0.1:18080/cobalt/acknowledge");
    EXPECT_EQ(saved.field("CURRENCYSYMBOL").toText(), "$");
    EXPECT_DOUBLE_EQ(saved.field("TOTAL").toDouble(), 35.0);
    EXPECT_DOUBLE_EQ(saved.field("AMOUNT").toDouble(), 35.0);
    EXPECT_DOUBLE_EQ(saved.field("PRICE").toDouble(), 12.5);
    EXPECT_EQ(saved.field("REQUESTDATE").toDate(), (DateTime{2024, 4, 10}));
    EXPECT_NO_THROW(saved.field("BASKETDATE").toDate());  // a date, not "mm/dd/yyyy" text

    const auto errors = errorTexts();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("RequisitionID=REQ-101"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("QelOrderProcess.Purvex.ProcessOneRequisition()"), std::string::npos);
}

TEST_P(RequisitionIntakeTest, DocumentLevelFailuresRaise) {
    const int32_t ordersBefore = count("ORDERHEADER");
    const struct {
        std::string text;
        int32_t number;
    } cases[] = {
        {"", purvexXMLDomFailure},
        {"<BizTalk><Body>", purvexXMLDomFailure},
        {"not xml at all", purvexXMLDomFailure},
        {"<BizTalk><Body><RequisitionList/></Body></BizTalk>", purvexNoRequisitionsFound},
        {"<Other><Body><RequisitionList><Requisition/></RequisitionList></Body></Other>",
         purvexNoRequisitionsFound},
        {requisitionDocument({RequisitionEntry{}}).replace(0, 0, "<!-- \xC3\x28 -->"), purvexInvalidText},
        {requisitionDocument({RequisitionEntry{}}).replace(0, 0, "<!-- \xED\xA0\x80 -->"), purvexInvalidText},
    };
    for (const auto& c : cases) {
        const ErrorState failure = test::failureOf([&] { Purvex().ProcessRequisition(c.text); });
        EXPECT_EQ(failure.Number, c.number) << c.text;
        EXPECT_NE(failure.Description.find("QelOrderProcess.Purvex.ProcessRequisition()"), std::string::npos);
    }
    EXPECT_EQ(count("ORDERHEADER"), ordersBefore);
}

TEST_P(RequisitionIntakeTest, AddressesAreTheDefaultsKnownByNameOrNew) {
    RequisitionEntry defaults;  // Cobalt (3): every address element empty
    defaults.id = "REQ-200";
    RequisitionEntry named = defaults;
    named.id = "REQ-201";
    named.billTo.name1 = "Cobalt Retail Ltd";  // Cobalt's address 301 by NAME1
    named.deliverTo.name1 = "Cobalt Depot York";
    named.deliverTo.city1 = "York";
    named.deliverTo.countryCode = "GB";
    RequisitionEntry missing = defaults;
    missing.id = "REQ-202";
    missing.billTo.present = false;
    const int addressesBefore = count("ADDRESS");
    const RequisitionOutcome outcome = process({defaults, named, missing});
    ASSERT_EQ(outcome.accepted.size(), 2u);
    ASSERT_EQ(outcome.refused.size(), 1u);
    EXPECT_EQ(outcome.refused[0].requisitionId, "REQ-202");
    EXPECT_NE(outcome.refused[0].reason.find("<BillToAddress>"), std::string::npos)
        << outcome.refused[0].reason;

    Recordset first = order(outcome.accepted[0].orderId);
    EXPECT_EQ(first.field("BILLINGADDRESSID").toInt32(), 301);   // postal address of Cobalt
    EXPECT_EQ(first.field("ADDRESSID").toInt32(), 301);          // shipping address of Cobalt
    EXPECT_EQ(first.field("SHIPPINGADDRESSID").toInt32(), 401);  // ship-from of the home organisation

    EXPECT_EQ(count("ADDRESS"), addressesBefore + 1);
    Recordset second = order(outcome.accepted[1].orderId);
    EXPECT_EQ(second.field("BILLINGADDRESSID").toInt32(), 301);
    const int32_t york = second.field("ADDRESSID").toInt32();
    EXPECT_EQ(shop()
                  .db()
                  .query("SELECT CITY1, BUSINESSPARTNERID FROM ADDRESS WHERE ADDRESSID = ?", {york})
                  .field("CITY1")
                  .toText(),
              "York");
    EXPECT_EQ(second.field("SHIPPINGADDRESSID").toInt32(), 401);

    // The new address is known by its name from now on.
    named.id = "REQ-203";
    const RequisitionOutcome again = process({named});
    ASSERT_EQ(again.accepted.size(), 1u);
    EXPECT_EQ(order(again.accepted[0].orderId).field("ADDRESSID").toInt32(), york);
    EXPECT_EQ(count("ADDRESS"), addressesBefore + 1);
}

TEST_P(RequisitionIntakeTest, QuantitiesRoundHalvesToEvenAndBadValuesFail) {
    const struct {
        std::string quantity;
        std::string date;
        int expected;  // 0: refused
    } cases[] = {
        {"2.5", "04/10/2024", 2},  {"3.5", "04/10/2024", 4}, {"7", "2024-04-10", 7}, {"0", "04/10/2024", 0},
        {"many", "04/10/2024", 0}, {"1", "13/45/2024", 0},   {"1", "tomorrow", 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        RequisitionEntry entry;
        entry.id = "REQ-Q" + std::to_string(++n);
        entry.quantity = c.quantity;
        entry.dateRequired = c.date;
        const RequisitionOutcome outcome = process({entry});
        if (c.expected == 0) {
            EXPECT_EQ(outcome.refused.size(), 1u) << c.quantity << " " << c.date;
            continue;
        }
        ASSERT_EQ(outcome.accepted.size(), 1u) << c.quantity << " " << c.date;
        EXPECT_EQ(order(outcome.accepted[0].orderId).field("QUANTITY").toInt32(), c.expected) << c.quantity;
    }
}

TEST_P(RequisitionIntakeTest, UnknownPartFailsBeforeAnyAddressIsCreated) {
    RequisitionEntry entry;
    entry.partNumber = "NOPE";
    entry.billTo.name1 = "A brand new name";
    const int addressesBefore = count("ADDRESS");
    EXPECT_EQ(process({entry}).refused.size(), 1u);
    EXPECT_EQ(count("ADDRESS"), addressesBefore);
}

TEST_P(RequisitionIntakeTest, MissingPricingAndUnknownPartnerAreRefused) {
    RequisitionEntry noPricing;
    noPricing.id = "REQ-300";
    noPricing.pricing = false;
    RequisitionEntry unknownPartner;
    unknownPartner.id = "REQ-301";
    unknownPartner.businessPartnerId = "77";
    const RequisitionOutcome outcome = process({noPricing, unknownPartner});
    ASSERT_EQ(outcome.refused.size(), 2u);
    EXPECT_EQ(outcome.refused[0].number, purvexPricingTagNotFound);
    EXPECT_EQ(outcome.refused[0].reason, "Tag <Pricing> not found for requestion=REQ-300");
    EXPECT_EQ(outcome.refused[1].number, purvexCreateBillingAddressFailure);  // 77 is on the URL list
    EXPECT_EQ(outcome.refused[1].reason, "Failure creating billingaddress for BPID=77");
}

TEST_P(RequisitionIntakeTest, PartnerIdsAbove32767AreOrdinaryIds) {
    shop().db().execute(
        "INSERT INTO BUSINESSPARTNER (BUSINESSPARTNERID, NAME, POSTALADDRESSID, SHIPPINGADDRESSID, "
        "CARRIERCODE) "
        "VALUES (40000, 'Large Id Ltd', 301, 301, 'DHL')");
    RequisitionEntry entry;
    entry.businessPartnerId = "40000";
    const RequisitionOutcome outcome = process({entry});
    ASSERT_EQ(outcome.accepted.size(), 1u);
    EXPECT_EQ(order(outcome.accepted[0].orderId).field("BUSINESSPARTNERID").toInt32(), 40000);
}

TEST_P(RequisitionIntakeTest, TheSameRequisitionTwiceBecomesOneOrder) {
    RequisitionEntry entry;
    entry.id = "REQ-400";
    RequisitionEntry otherPartner = entry;  // the same id of another buyer is another requisition
    otherPartner.businessPartnerId = "1";
    const RequisitionOutcome first = process({entry, entry, otherPartner});
    ASSERT_EQ(first.accepted.size(), 2u);
    ASSERT_EQ(first.refused.size(), 1u);
    EXPECT_TRUE(first.refused[0].duplicate);
    EXPECT_NE(first.refused[0].reason.find(first.accepted[0].orderId), std::string::npos);
    const RequisitionOutcome second = process({entry});
    ASSERT_EQ(second.refused.size(), 1u);
    EXPECT_TRUE(second.refused[0].duplicate);
    EXPECT_EQ(count("ORDERHEADER WHERE CUSTOMERPONR = ?", {"REQ-400"}), 2);
    EXPECT_TRUE(errorTexts().empty());  // a duplicate is a warning, not an error
}

// A document's orders are saved in one transaction, each requisition behind a savepoint: one
// whose rows the database refuses half-way (its header is in, its line is not) leaves nothing of
// itself behind, and the others of the document are saved.
TEST_P(RequisitionIntakeTest, ARequisitionRefusedWhileSavingLeavesNothingOfItself) {
    const std::string refused = "(SELECT ORDERID FROM ORDERHEADER WHERE REQUISITIONID = 'REQ-502')";
    if (shop().db().dialect() == "postgresql") {
        shop().db().execute(
            "CREATE FUNCTION refuse_line() RETURNS trigger AS $$ BEGIN IF NEW.ORDERID = " + refused +
            " THEN RAISE EXCEPTION 'refused' USING ERRCODE = 'check_violation'; END IF; RETURN NEW; END $$ "
            "LANGUAGE plpgsql");
        shop().db().execute(
            "CREATE TRIGGER refuse_line BEFORE INSERT ON ORDERLINE FOR EACH ROW EXECUTE FUNCTION refuse_line()");
    } else {
        shop().db().execute("CREATE TRIGGER refuse_line BEFORE INSERT ON ORDERLINE WHEN NEW.ORDERID = " + refused +
                            " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    std::vector<RequisitionEntry> entries(3);
    for (int i = 0; i < 3; ++i) entries[static_cast<size_t>(i)].id = "REQ-50" + std::to_string(i + 1);
    const RequisitionOutcome outcome = process(entries);
    ASSERT_EQ(outcome.accepted.size(), 2u);
    EXPECT_EQ(outcome.accepted[0].requisitionId, "REQ-501");
    EXPECT_EQ(outcome.accepted[1].requisitionId, "REQ-503");
    ASSERT_EQ(outcome.refused.size(), 1u);
    EXPECT_EQ(outcome.refused[0].requisitionId, "REQ-502");
    EXPECT_EQ(count("ORDERHEADER WHERE REQUISITIONID IN ('REQ-501', 'REQ-503')"), 2);
    EXPECT_EQ(count("ORDERHEADER WHERE REQUISITIONID = 'REQ-502'"), 0);
    EXPECT_EQ(count("ORDERADDRESS WHERE ORDERID NOT IN (SELECT ORDERID FROM ORDERHEADER)"), 0);
}

// Amounts and quantities must be finite numbers within the shop's bounds (sales parameters
// override the defaults); each is refused with its reason and nothing of it is saved.
TEST_P(RequisitionIntakeTest, ValuesOutsideTheirBoundsAreRefusedWithTheReason) {
    shop().db().execute("INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES ('RequisitionMaxUnitCost', '1000')");
    const struct {
        std::string unitCost, discount, quantity, reason;
    } cases[] = {
        {"-5", "0", "1", "UnitCost -5 is outside 0 to 1000.00"},
        {"1e308", "0", "1", "UnitCost 1e308 is outside 0 to 1000.00"},
        {"1000.01", "0", "1", "UnitCost 1000.01 is outside"},
        {"nan", "0", "1", "UnitCost is not a number"},
        {"inf", "0", "1", "UnitCost is not a number"},
        {"12abc", "0", "1", "UnitCost is not a number"},
        {"10", "1e9", "1", "DiscountAmount 1e9 is outside"},
        {"10", "-1", "1", "DiscountAmount -1 is outside"},
        {"10", "25", "2", "DiscountAmount is larger than the line's amount"},
        {"10", "0", "1e9", "Quantity 1e9 is outside 1 to 100000"},
        {"10", "0", "-3", "Quantity -3 is outside"},
        {"10", "0", "nan", "Quantity is not a number"},
        {"10", "0", "0x10", "Quantity is not a number"},
    };
    const int ordersBefore = count("ORDERHEADER");
    int n = 0;
    for (const auto& c : cases) {
        RequisitionEntry entry;
        entry.id = "REQ-V" + std::to_string(++n);
        entry.unitCost = c.unitCost;
        entry.discountAmount = c.discount;
        entry.quantity = c.quantity;
        const RequisitionOutcome outcome = process({entry});
        ASSERT_EQ(outcome.refused.size(), 1u) << c.reason;
        EXPECT_NE(outcome.refused[0].reason.find(c.reason), std::string::npos) << outcome.refused[0].reason;
    }
    EXPECT_EQ(count("ORDERHEADER"), ordersBefore);
    RequisitionEntry fine;
    fine.unitCost = "1000";
    fine.discountAmount = "999.5";
    EXPECT_EQ(process({fine}).accepted.size(), 1u);
}

// The acknowledgement URL must lie inside the partner's allow-list: same scheme, host and port,
// a path below the entry's. A partner without a list gets nothing posted.
TEST_P(RequisitionIntakeTest, AcknowledgementUrlsOutsideThePartnersListAreRefused) {
    const int ordersBefore = count("ORDERHEADER");
    int n = 0;
    for (const char* url :
         {"http://127.0.0.1:18081/cobalt/acknowledge", "https://127.0.0.1:18080/cobalt/acknowledge",
          "http://127.0.0.1:18080/cobaltx", "http://127.0.0.1:18080/other", "http://10.0.0.7/cobalt/",
          "http://169.254.169.254/latest/meta-data", "http://127.0.0.1:18080@10.0.0.7/cobalt/",
          "file:///etc/passwd", "http://127.0.0.1:18080/cobalt/\n"}) {
        RequisitionEntry entry;
        entry.id = "REQ-U" + std::to_string(++n);
        entry.acknowledgementUrl = url;
        const RequisitionOutcome outcome = process({entry});
        ASSERT_EQ(outcome.refused.size(), 1u) << url;
        EXPECT_EQ(outcome.refused[0].number, purvexUrlNotAllowed) << url;
    }
    RequisitionEntry unlisted;
    unlisted.businessPartnerId = "2";
    const RequisitionOutcome refused = process({unlisted});
    ASSERT_EQ(refused.refused.size(), 1u);
    EXPECT_EQ(refused.refused[0].reason,
              "business partner 2 has no URL the shop posts to (qelorder token allow --partner 2 URL)");
    EXPECT_EQ(count("ORDERHEADER"), ordersBefore);

    RequisitionEntry inside;
    inside.acknowledgementUrl = "HTTP://127.0.0.1:18080/cobalt/acknowledge?x=1";
    EXPECT_EQ(process({inside}).accepted.size(), 1u);
}

// A caller bound to one business partner cannot send a requisition of another: the whole
// document is refused before anything of it is saved.
TEST_P(RequisitionIntakeTest, ARequisitionOfAnotherPartnerRefusesTheWholeDocument) {
    RequisitionEntry own;
    own.id = "REQ-OWN";
    RequisitionEntry foreign = own;
    foreign.id = "REQ-FOREIGN";
    foreign.businessPartnerId = "1";
    const int ordersBefore = count("ORDERHEADER");
    const ErrorState failure =
        test::failureOf([&] { Purvex().ProcessRequisition(requisitionDocument({own, foreign}), {3}); });
    EXPECT_EQ(failure.Number, purvexForeignPartner);
    EXPECT_EQ(requisitionFailureReason(failure.Description),
              "Requisition REQ-FOREIGN names business partner '1'; this token speaks for 3 only");
    EXPECT_EQ(count("ORDERHEADER"), ordersBefore);
    EXPECT_EQ(Purvex().ProcessRequisition(requisitionDocument({own}), {3}).accepted.size(), 1u);
}

// When the database itself fails the document fails as a whole (no "refused" requisition that
// hides the outage), with a reason that names no file.
TEST_P(RequisitionIntakeTest, ADatabaseFailureFailsTheDocument) {
    shop().db().execute("DROP TABLE ORDERLINE");
    const ErrorState failure = test::failureOf([&] { process({RequisitionEntry{}}); });
    EXPECT_EQ(failure.Number, purvexDatabaseFailure);
    EXPECT_EQ(requisitionFailureReason(failure.Description), "The shop's database failed");
}

// Concurrent first requisitions of a shop whose order-id sequence has no row yet: each becomes
// an order with its own id, none is refused for the sequence's row.
TEST_P(RequisitionIntakeTest, ConcurrentFirstRequisitionsAreAllSaved) {
    shop().db().execute("DELETE FROM ORDERIDSEQUENCE");
    constexpr int kThreads = 8;
    std::vector<RequisitionOutcome> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            RequisitionEntry entry;
            entry.id = "REQ-C" + std::to_string(i);
            runGuarded([&] { outcomes[i] = process({entry}); }, [](const ErrorState&) {});
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::string> ids;
    for (const RequisitionOutcome& outcome : outcomes) {
        for (const auto& refused : outcome.refused) ADD_FAILURE() << refused.reason;
        for (const auto& accepted : outcome.accepted) ids.insert(accepted.orderId);
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads));
}

INSTANTIATE_SHOP_TEST(RequisitionIntakeTest);

}  // namespace
}  // namespace qel
