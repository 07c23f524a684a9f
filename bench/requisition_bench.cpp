// Times the intake of one requisition document as operators run it (`qelorder --home HOME
// requisition FILE`, the Release binary on a real home) against bare work on libsqlite3 and
// pugixml: the same document read, per requisition the same look-ups (product, duplicate,
// partner, named delivery address, currency), the order id from the same sequence row and the
// same rows inserted (header, line, the order's copies of its addresses), the document in one
// durable commit. The orders, lines, order addresses, partner addresses and the sequence must
// end the same, checked every round. Every run is a process of its own on a fresh copy of the
// prepared shop; ours and bare alternate.
//
//   requisition_bench [SIZES]      requisitions per document, default "5000"
//   QEL_BENCH_REPEAT   rounds per measurement (default 3); medians are printed.
#include <pugixml.hpp>

#include <fstream>
#include <map>
#include <set>

#include "bench/bare_db.h"
#include "bench/bench_process.h"
#include "requisition/partner_urls.h"
#include "requisition/requisition_document.h"

namespace {

using qel::Variant;

// Cobalt's requisitions: every fourth to a named delivery address (created once, then found by
// its name), the others to the partner's default addresses.
std::string document(int count) {
    // Builds a predictable document: even i orders WID-100 and odd i GEAR-200, the quantity is 1 +
    // i % 7, the discount is "1.5" when i divides by 3, and a named address is added when i
    // divides by 4. Worked: i = 12 gives "REQ-100012", WID-100, quantity 6, discount 1.5, the
    // named address.
    std::vector<qel::RequisitionEntry> entries;
    for (int i = 0; i < count; ++i) {
        qel::RequisitionEntry entry;
        entry.id = "REQ-" + std::to_string(100000 + i);
        entry.partNumber = i % 2 == 0 ? "WID-100" : "GEAR-200";
        entry.quantity = std::to_string(1 + i % 7);
        entry.discountAmount = i % 3 == 0 ? "1.5" : "0";
        if (i % 4 == 0) entry.deliverTo = {true, "Cobalt Depot York", "1 Ouse Street", "York", "GB"};
        entries.push_back(entry);
    }
    return qel::requisitionDocument(entries);
}

// first_element_by_path follows "/"-separated child names. A missing element yields empty text,
// which the callers' atoll and atof then read as 0.
std::string childText(const pugi::xml_node& node, const char* path) {
    return node.first_element_by_path(path).text().as_string();
}

// "mm/dd/yyyy" as the stored date.
std::string storedDate(const std::string& text) {
    // Parts that sscanf cannot read stay 0, so empty text gives "0000-00-00 00:00:00".
    int month = 0, day = 0, year = 0;
    std::sscanf(text.c_str(), "%d/%d/%d", &month, &day, &year);
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d 00:00:00", year, month, day);
    return out;
}

// Local date at midnight, taken once and stored as BASKETDATE on every order of the document.
std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%d 00:00:00", &local);
    return out;
}

// Local time to the second, read again for each order as ORDERDATE; because it varies from run to
// run, endState leaves ORDERDATE out.
std::string nowText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &local);
    return out;
}

// One column list used on both sides of the INSERT … SELECT below, so the copied ADDRESS values
// land in the ORDERADDRESS columns of the same name.
constexpr const char* kCopyColumns =
    "SHORTDESCRIPTION, NAME1, NAME2, STREET1, STREET2, CITY1, CITY2, STATEPROVINCE, ZIPCODE, COUNTRYCODE, PHONE, FAX";

// Runs in a process of its own through bareMain and returns the number of orders saved. The whole
// document goes between one BEGIN and one COMMIT. Each requisition does the product look-up, the
// duplicate check, the partner, an optional named address and the currency, then takes the next
// order id and inserts the header, the line and the address copies.
long bareIntake(const std::string& path, const std::string& file) {
    pugi::xml_document xml;
    if (!xml.load_file(file.c_str())) bench::bareFailure("cannot read " + file);
    bench::SqliteDb db(path);
    sqlite3* h = db.handle();
    bench::SqliteStatement product(h, "SELECT PRODUCTID FROM PRODUCT WHERE PARTNUMBER = ?");
    bench::SqliteStatement duplicate(h, "SELECT ORDERID FROM ORDERHEADER WHERE BUSINESSPARTNERID = ? AND REQUISITIONID = ?");
    bench::SqliteStatement partner(
        h, "SELECT POSTALADDRESSID, SHIPPINGADDRESSID, CARRIERCODE FROM BUSINESSPARTNER WHERE BUSINESSPARTNERID = ?");
    bench::SqliteStatement addressByName(
        h, "SELECT ADDRESSID FROM ADDRESS WHERE BUSINESSPARTNERID = ? AND (SHORTDESCRIPTION = ? OR NAME1 = ?) ORDER BY "
           "CASE WHEN SHORTDESCRIPTION = ? THEN 0 ELSE 1 END, ADDRESSID");
    // New address ids are MAX + 1, read inside the transaction, so addresses created earlier in
    // the same document are counted.
    bench::SqliteStatement highestAddress(h, "SELECT MAX(ADDRESSID) FROM ADDRESS");
    bench::SqliteStatement newAddress(
        h, "INSERT INTO ADDRESS (ADDRESSID, BUSINESSPARTNERID, CITY1, CITY2, COUNTRYCODE, FAX, NAME1, NAME2, PHONE, "
           "SHORTDESCRIPTION, STATEPROVINCE, STREET1, STREET2, ZIPCODE) VALUES (?, ?, ?, '', ?, '', ?, '', '', ?, '', "
           "?, '', '')");
    bench::SqliteStatement currency(h, "SELECT DECIMALS, ISEURO, LOCALEID FROM CURRENCY WHERE CURRENCYCODE = ?");
    // RETURNING hands back the incremented number from the same statement. Worked: LASTNUMBER 5000
    // yields order id "W5001".
    bench::SqliteStatement count(h, "UPDATE ORDERIDSEQUENCE SET LASTNUMBER = LASTNUMBER + 1 WHERE PREFIX = 'W' "
                                    "RETURNING LASTNUMBER");
    bench::SqliteStatement header(
        h, "INSERT INTO ORDERHEADER (ACKNOWLEDGEMENTURL, BASKETDATE, BASKETNAME, BASKETTEXT, BILLINGADDRESSID, "
           "BUSINESSPARTNERID, CARRIERCODE, CURRENCYCODE, CURRENCYDECIMALS, CURRENCYSYMBOL, CUSTOMERCODE, "
           "CUSTOMERNAME, CUSTOMERPONR, CUSTOMERPONUMBER, DISCOUNTPERC, FREIGHTTAXCODE, FREIGHTTAXCODEDESCRIPTION, "
           "ORDERDATE, ORDERID, ORDERSTATUS, REQUISITIONID, SHIPPINGADDRESSID, SUBTOTAL, TOTAL, USERID) VALUES (?, ?, "
           "?, '', ?, ?, ?, ?, ?, ?, '', '', ?, ?, 0, '', '', ?, ?, 0, ?, ?, ?, ?, ?)");
    bench::SqliteStatement line(
        h, "INSERT INTO ORDERLINE (ADDRESSID, AMOUNT, DISCOUNTAMOUNT, DISCOUNTPERC, LINEAMOUNT, LINENR, LINESTATUS, "
           "ORDERID, PARTNUMBER, PRICE, PRODUCTID, PRODUCTPRICE, PRODUCTUNITCODE, QUANTITY, REQUESTDATE, SKU, "
           "UNITCODE) VALUES (?, ?, ?, 0, ?, 1, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    bench::SqliteStatement orderAddress(h, std::string("INSERT INTO ORDERADDRESS (ORDERID, ADDRESSID, ") +
                                               kCopyColumns + ") SELECT ?, ADDRESSID, " + kCopyColumns +
                                               " FROM ADDRESS WHERE ADDRESSID = ?");
    const std::string basketDate = today();
    long saved = 0;
    db.exec("BEGIN");
    // The home organisation's partner row supplies the ship-from address (its SHIPPINGADDRESSID).
    // It is read once before the loop and written as every order's shipping address.
    bench::SqliteStatement home(h, "SELECT VALUE FROM SALESPARAMETER WHERE NAME = 'HomeOrganisation'");
    home.bind({});
    home.step();
    partner.bind({home.value(0).toInt64()});
    partner.step();
    const Variant shipFrom = partner.value(1);
    // Per-document caches, keyed by part number, partner id, (partner id, address name) and
    // currency code.
    std::map<std::string, Variant> products;
    std::map<long long, std::vector<Variant>> partners;
    std::map<std::pair<long long, std::string>, Variant> namedAddresses;
    std::map<std::string, std::pair<Variant, std::string>> currencies;
    for (const pugi::xpath_node& node : xml.select_nodes("BizTalk/Body/RequisitionList/Requisition")) {
        const pugi::xml_node requisition = node.node();
        const std::string id = childText(requisition, "Id");
        const std::string partNumber = childText(requisition, "SupplierPartNumber");
        const long long partnerId = std::atoll(childText(requisition, "Requisitioner/BusinessPartnerID").c_str());
        // The master data a document names (products, partners, named addresses, currencies)
        // is asked once per document, as ours asks it.
        auto knownProduct = products.find(partNumber);
        if (knownProduct == products.end()) {
            product.bind({partNumber});
            // An unknown part number or partner goes to bareFailure rather than skipping the
            // requisition.
            if (!product.step()) bench::bareFailure("no product " + partNumber);
            knownProduct = products.emplace(partNumber, product.value(0)).first;
        }
        const Variant productId = knownProduct->second;
        duplicate.bind({partnerId, id});
        // A requisition id already stored for the same partner is skipped before any write, and
        // that includes ones inserted earlier in this transaction, so a document with repeats adds
        // each only once.
        if (duplicate.step()) continue;
        auto knownPartner = partners.find(partnerId);
        if (knownPartner == partners.end()) {
            partner.bind({partnerId});
            if (!partner.step()) bench::bareFailure("no partner");
            // Index 0 is the postal address (billing), 1 the partner's default shipping address
            // (the default delivery), 2 the carrier code.
            knownPartner = partners.emplace(partnerId, std::vector<Variant>{partner.value(0), partner.value(1), partner.value(2)}).first;
        }
        const Variant billing = knownPartner->second[0];
        Variant delivery = knownPartner->second[1];
        const Variant carrier = knownPartner->second[2];
        const pugi::xml_node deliverTo = requisition.child("DeliveryAddress");
        // A DeliveryAddress element with any child replaces the partner's default delivery
        // address.
        if (deliverTo.first_child()) {
            const std::string name = childText(deliverTo, "NAME1");
            auto knownAddress = namedAddresses.find({partnerId, name});
            if (knownAddress == namedAddresses.end()) {
                // The name is matched against SHORTDESCRIPTION or NAME1; a SHORTDESCRIPTION match
                // wins, then the lowest ADDRESSID.
                addressByName.bind({partnerId, name, name, name});
                if (addressByName.step()) {
                    knownAddress = namedAddresses.emplace(std::make_pair(partnerId, name), addressByName.value(0)).first;
                } else {
                    highestAddress.bind({});
                    highestAddress.step();
                    const long long next = highestAddress.value(0).toInt64() + 1;
                    // The new row gets the name as both SHORTDESCRIPTION and NAME1, so a later
                    // look-up by name finds it. Caching it also spares later requisitions in this
                    // document the query.
                    newAddress.run({next, partnerId, childText(deliverTo, "CITY1"), childText(deliverTo, "COUNTRYCODE"),
                                    name, name, childText(deliverTo, "STREET1")});
                    knownAddress = namedAddresses.emplace(std::make_pair(partnerId, name), Variant(next)).first;
                }
            }
            delivery = knownAddress->second;
        }
        const std::string code = childText(requisition, "Pricing/Currency");
        auto knownCurrency = currencies.find(code);
        if (knownCurrency == currencies.end()) {
            currency.bind({code});
            currency.step();
            // The symbol is "€" (U+20AC) when ISEURO is nonzero and empty otherwise; DECIMALS is
            // stored as read.
            knownCurrency = currencies.emplace(code, std::make_pair(currency.value(0), currency.value(1).toInt64() != 0 ? "\u20AC" : "")).first;
        }
        const Variant decimals = knownCurrency->second.first;
        const std::string symbol = knownCurrency->second.second;
        count.bind({});
        if (!count.step()) bench::bareFailure("no order-id sequence");
        const std::string orderId = "W" + std::to_string(count.value(0).toInt64());
        // Steps the statement until it yields no more rows, so it has run to completion before it
        // is bound again.
        while (count.step()) {
        }
        const long long quantity = std::atoll(childText(requisition, "Quantity").c_str());
        const double price = std::atof(childText(requisition, "Pricing/UnitCost").c_str());
        const double discount = std::atof(childText(requisition, "Pricing/DiscountAmount").c_str());
        // Worked: unit cost 10, quantity 6, discount 1.5 gives 58.5. That amount fills the line's
        // AMOUNT and LINEAMOUNT and the header's SUBTOTAL and TOTAL.
        const double amount = price * static_cast<double>(quantity) - discount;
        // Values follow the placeholders. The requisition id is written as BASKETNAME,
        // CUSTOMERPONR, CUSTOMERPONUMBER and REQUISITIONID. SHIPPINGADDRESSID takes the home
        // organisation's ship-from address, not the delivery address, and USERID takes the shopper
        // id.
        header.run({childText(requisition, "AcknowledgementURL"), basketDate, id, billing, partnerId, carrier, code,
                    decimals, symbol, id, id, nowText(), orderId, id, shipFrom, amount, amount,
                    childText(requisition, "Requisitioner/ShopperID")});
        const std::string unit = childText(requisition, "Unit");
        // The delivery address goes on the line's ADDRESSID. PRICE and PRODUCTPRICE both take the
        // unit cost, SKU takes the product id, and UNITCODE and PRODUCTUNITCODE both take the
        // unit.
        line.run({delivery, amount, discount, amount, orderId, partNumber, price, productId, price, unit, quantity,
                  storedDate(childText(requisition, "DateRequired")), productId, unit});
        // The set drops repeated ids, so an order gets one to three ORDERADDRESS rows, one for
        // each distinct address among billing, ship-from and delivery, inserted in ascending id
        // order.
        std::set<long long> addresses = {billing.toInt64(), shipFrom.toInt64(), delivery.toInt64()};
        for (const long long address : addresses) orderAddress.run({orderId, address});
        ++saved;
    }
    // The document is committed as one unit: if a failure ends the run before this line, none of
    // its orders are committed.
    db.exec("COMMIT");
    return saved;
}

// Everything an intake leaves, the order date (a moment of the run) left out.
std::string endState(const bench::ShopCopy& copy) {
    // The typeof() columns make a number stored as text differ from one stored as a number.
    // ORDERLINE, ORDERADDRESS, ADDRESS and the sequence are compared whole, and the header without
    // ORDERDATE.
    const std::string path = copy.bareTarget();
    std::string state;
    for (const char* sql :
         {"SELECT ORDERID, ORDERSTATUS, BISID, BUSINESSPARTNERID, USERID, CUSTOMERCODE, CUSTOMERNAME, CUSTOMERPONR, "
          "CUSTOMERPONUMBER, CARRIERCODE, CURRENCYCODE, CURRENCYDECIMALS, CURRENCYSYMBOL, SHIPPINGADDRESSID, "
          "BILLINGADDRESSID, DISCOUNTPERC, ACKNOWLEDGEMENTURL, FREIGHTTAXCODE, FREIGHTTAXCODEDESCRIPTION, SUBTOTAL, "
          "TOTAL, BASKETNAME, BASKETDATE, BASKETTEXT, REQUISITIONID, typeof(SUBTOTAL), typeof(DISCOUNTPERC) FROM "
          "ORDERHEADER ORDER BY ORDERID",
          "SELECT *, typeof(PRICE), typeof(QUANTITY), typeof(AMOUNT), typeof(DISCOUNTAMOUNT) FROM ORDERLINE ORDER BY "
          "ORDERID, LINENR",
          "SELECT * FROM ORDERADDRESS ORDER BY ORDERID, ADDRESSID", "SELECT * FROM ADDRESS ORDER BY ADDRESSID",
          "SELECT * FROM ORDERIDSEQUENCE"})
        state += bench::stateOf(path, false, sql) + "--\n";
    return state;
}

void benchIntake(int requisitions) {
    bench::Shop shop(false, "requisition");
    // Written into the prepared home before settle, so every copy the runs receive carries this
    // partner-URL entry.
    qel::PartnerUrls(shop.home() + "/config/partner-urls").allow(3, "http://127.0.0.1:18080/cobalt/");
    const std::string file = shop.home() + "/requisitions.xml";
    // Written once into the prepared home; both sides read it from each copy's home at the same
    // relative path.
    std::ofstream(file, std::ios::binary) << document(requisitions);
    // The order-id sequence has its row, as after the shop's first order.
    {
        qel::Connection connection;
        connection.open(shop.connectionString());
        // Seeds the 'W' row at 5000 only when it is missing, so both sides start numbering from
        // the same value.
        if (connection.query("SELECT PREFIX FROM ORDERIDSEQUENCE WHERE PREFIX = 'W'").isEmpty())
            connection.execute("INSERT INTO ORDERIDSEQUENCE (LASTNUMBER, PREFIX) VALUES (5000, 'W')");
    }
    shop.settle();
    const bench::Comparison runs = bench::compareRuns(
        shop, "requisition orders",
        [&](const bench::ShopCopy& copy) {
            // After ours, every requisition must have become an order with REQUISITIONID set, one
            // per requisition in the document.
            const bench::ProcessRun run = bench::runOurs(copy.home(), {"requisition", copy.home() + "/requisitions.xml"});
            bench::expectCount(copy.bareTarget(), false, "SELECT COUNT(*) FROM ORDERHEADER WHERE REQUISITIONID IS NOT NULL",
                               requisitions, "orders ours saved");
            return run;
        },
        [&](const bench::ShopCopy& copy) {
            // The bare side reruns this program with the copy's database path and the document
            // path, the two arguments bareMain expects.
            return bench::runBare("sqlite", {copy.bareTarget(), copy.home() + "/requisitions.xml"});
        },
        endState);
    runs.report("requisition file intake", "SQLite", requisitions, "requisitions in one document",
                "orders, lines, order addresses, addresses, sequence");
}

// Returns 2 on a wrong argument count; otherwise it prints the number of saved orders on one line.
int bareMain(const std::string&, const std::vector<std::string>& args) {
    if (args.size() != 2) return 2;
    std::printf("%ld\n", bareIntake(args[0], args[1]));
    return 0;
}

}  // namespace

// Runs one full comparison for each size parsed from argv[1], or from "5000" when it is absent.
int main(int argc, char** argv) {
    return bench::benchmarkMain(argc, argv, bareMain, [&] {
        for (int n : bench::sizes(argc > 1 ? argv[1] : "5000")) benchIntake(n);
    });
}
