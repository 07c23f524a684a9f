// What the benchmarks share: a shop on SQLite or on a database of its own on the PostgreSQL
// server of QEL_TEST_PG, generated orders shaped like the sample shop, sizes, medians, and the
// result lines that scripts/bench.sh gathers into one table (the runs themselves:
// bench_process.h):
//
//   RESULT|work|database|orders|ours|bare|ratio|target
//
// Sizes and repetitions come from the command line and the environment (QEL_BENCH_REPEAT,
// default 3), so that a quick run is possible.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/register_all.h"
#include "host/home.h"
#include "host/shop_setup.h"
#include "lib/sales.h"
#include "platform/db/connection.h"
#include "platform/db/db_pool.h"

namespace bench {

// Fresh statistics, no dead rows and no pending checkpoint (on SQLite an emptied write-ahead
// log), so that every timed run starts from the same state.
inline void settleDatabase(const std::string& connectionString, bool postgres) {
    qel::Connection connection;
    connection.open(connectionString);
    if (postgres) {
        connection.execute("VACUUM ANALYZE");
        connection.execute("CHECKPOINT");
    } else {
        connection.execute("ANALYZE");
        connection.query("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    connection.close();
}

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline int repeats() {
    const char* text = std::getenv("QEL_BENCH_REPEAT");
    const int n = text != nullptr ? std::atoi(text) : 3;
    return n > 0 ? n : 1;
}

// "10000,100000" -> {10000, 100000}; "" or "0" -> {}.
inline std::vector<int> sizes(const char* text) {
    std::vector<int> out;
    if (text == nullptr) return out;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        const int n = std::atoi(item.c_str());
        if (n > 0) out.push_back(n);
    }
    return out;
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

inline void printResult(const std::string& work, const std::string& database, int orders, double ours,
                        double bare, const std::string& target) {
    std::printf("RESULT|%s|%s|%d|%.3f|%.3f|%.2f|%s\n", work.c_str(), database.c_str(), orders, ours, bare,
                bare > 0 ? ours / bare : 0.0, target.c_str());
    std::fflush(stdout);
}

// A shop home with its database: SQLite in the home folder, or a database of its own on the
// server of QEL_TEST_PG (dropped by close()).
class Shop {
public:
    Shop(bool postgres, const std::string& tag) : postgres_(postgres) {
        home_ = fs::temp_directory_path() / ("qel-bench-" + tag + "-" + std::to_string(getpid()));
        fs::remove_all(home_);
        if (postgres_) {
            const std::string server = std::getenv("QEL_TEST_PG");
            pgName_ = "qel_bench_" + tag + "_" + std::to_string(getpid());
            qel::Connection admin;
            admin.open(server);
            admin.execute("CREATE DATABASE " + pgName_);
            admin.close();
            connectionString_ = server.substr(0, server.rfind('/') + 1) + pgName_;
        } else {
            connectionString_ = "sqlite:" + home_ + "/shop.db";
        }
        qel::createShopHome(home_, connectionString_);
        qel::setHomeFolder(home_);
        qel::Sls_ResetConnectionStringCache();
        qel::Connection connection;
        connection.open(connectionString_);
        qel::initSchema(connection);
        qel::loadSampleData(connection, home_);
    }
    ~Shop() { close(); }

    void close() {
        qel::DbPool::instance().clear();
        if (!pgName_.empty()) {
            qel::Connection admin;
            admin.open(std::getenv("QEL_TEST_PG"));
            admin.execute("DROP DATABASE " + pgName_ + " WITH (FORCE)");
            pgName_.clear();
        }
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    const std::string& home() const { return home_; }
    const std::string& connectionString() const { return connectionString_; }
    const char* database() const { return postgres_ ? "PostgreSQL" : "SQLite"; }
    bool postgres() const { return postgres_; }

    // settleDatabase, and no pooled connection left from the last run.
    void settle() {
        settleDatabase(connectionString_, postgres_);
        qel::DbPool::instance().clear();
    }

private:
    bool postgres_;
    std::string home_;
    std::string connectionString_;
    std::string pgName_;
};

inline bool postgresWanted() {
    const char* server = std::getenv("QEL_TEST_PG");
    return server != nullptr && *server != '\0';
}

// `orders` submitted orders shaped like the sample shop's: partners 1 and 3 (Norda 4) and 2
// (Norda 5) in turn, their default shipping and billing addresses, three lines of which the
// second carries a text and the third goes to another address of the partner, a header text
// longer than one text record, card orders (with freight and the invoice text) and invoice
// orders in turn. Order ids are "B" and seven digits; the sample orders are removed.
inline void fillExportOrders(qel::Connection& connection, int orders) {
    connection.execute("DELETE FROM ORDERADDRESS");
    connection.execute("DELETE FROM ORDERLINE");
    connection.execute("DELETE FROM ORDERHEADER");
    struct Partner {
        int id, billing, shipping, lineAddress;
        const char *customer, *carrier;
    };
    const Partner partners[] = {{1, 101, 102, 103, "ACME01", "DHL"},
                                {2, 201, 202, 203, "BORE02", "UPS"},
                                {3, 301, 301, 301, "COBA03", "TNT"}};
    const char* users[] = {"jdoe", "akim", "bolsen", "cwright"};
    const char* parts[] = {"WID-100", "GEAR-200", "CAB-300", "BOLT-400"};
    qel::Transaction transaction(connection);
    qel::Command header = connection.prepare(
        "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, BUSINESSPARTNERID, USERID, ORDERDATE, ORDERTYPE, "
        "CUSTOMERCODE, CUSTOMERNAME, ORDERLISTNAME, CUSTOMERPONR, CARRIERCODE, CURRENCYCODE, "
        "CURRENCYDECIMALS, "
        "SHIPPINGADDRESSID, BILLINGADDRESSID, DISCOUNTPERC, DISCOUNTTOTAL, HEADERTEXT, WEBPAYMENTMETHOD, "
        "FREIGHTTOTAL, TAXTOTAL, SUBTOTAL, TOTAL) "
        "VALUES (?, 0, ?, ?, ?, 'STD', ?, 'Customer', ?, ?, ?, 'EUR', 2, ?, ?, ?, 0, ?, ?, ?, 21.5, 100, "
        "121.5)");
    qel::Command line = connection.prepare(
        "INSERT INTO ORDERLINE (ORDERID, LINENR, LINESTATUS, PRODUCTID, PARTNUMBER, QUANTITY, UNITCODE, "
        "REQUESTDATE, PRICE, DISCOUNTPERC, DISCOUNTAMOUNT, AMOUNT, LINETAX, TAXCODE, TAXPERCENTAGE, "
        "ADDRESSID, "
        "LINETEXT) VALUES (?, ?, 0, ?, ?, ?, 'PCE', ?, ?, ?, ?, ?, 2.1, 'H', 21, ?, ?)");
    qel::Command address = connection.prepare(
        "INSERT INTO ORDERADDRESS (ORDERID, ADDRESSID, SHORTDESCRIPTION, NAME1, NAME2, STREET1, STREET2, "
        "CITY1, "
        "CITY2, STATEPROVINCE, ZIPCODE, COUNTRYCODE, PHONE, FAX) SELECT ?, ADDRESSID, SHORTDESCRIPTION, "
        "NAME1, "
        "NAME2, STREET1, STREET2, CITY1, CITY2, STATEPROVINCE, ZIPCODE, COUNTRYCODE, PHONE, FAX FROM ADDRESS "
        "WHERE ADDRESSID = ?");
    const qel::DateTime orderDate{2024, 3, 15, 10, 30, 0};
    const qel::DateTime requestDate{2024, 4, 2};
    const qel::Variant null = qel::Variant::null();
    for (int i = 0; i < orders; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "B%07d", i);
        const Partner& p = partners[i % 3];
        const bool card = i % 2 == 0;
        const std::string listName = "Restock " + std::to_string(i % 97) + ", hall " + std::to_string(i % 5);
        header.execute({id, p.id, users[i % 4], orderDate, p.customer, listName,
                        "PO-" + std::to_string(100000 + i), p.carrier, p.shipping, p.billing,
                        i % 5 == 0 ? qel::Variant(5.0) : qel::Variant(0.0),
                        "Please deliver all items of order " + std::string(id) +
                            " in one shipment and call the goods receipt desk one day before arrival.",
                        card ? 2 : 1, card ? 7.5 : 0.0});
        for (int n = 1; n <= 3; ++n) {
            const int product = (i + n) % 4;
            line.execute(
                {id, n, product + 1, parts[product], n * 2 + i % 3, requestDate, 12.5 * n,
                 n == 1 ? qel::Variant(10.0) : qel::Variant(0.0), n == 2 ? 5.0 : 0.0, 25.0 * n,
                 n == 3 ? p.lineAddress : p.shipping,
                 n == 2 ? qel::Variant("Pack each item separately, label with the order number.") : null});
        }
        address.execute({id, p.shipping});
        if (p.billing != p.shipping) address.execute({id, p.billing});
        if (p.lineAddress != p.shipping) address.execute({id, p.lineAddress});
    }
    transaction.commit();
}

// `orders` orders in status 1 waiting for their confirmation: card orders, requisitions (with
// an acknowledgement URL) and invoice orders in turn.
inline void fillConfirmOrders(qel::Connection& connection, int orders) {
    connection.execute("DELETE FROM ORDERADDRESS");
    connection.execute("DELETE FROM ORDERLINE");
    connection.execute("DELETE FROM ORDERHEADER");
    qel::Transaction transaction(connection);
    qel::Command header = connection.prepare(
        "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, BISID, BUSINESSPARTNERID, WEBPAYMENTMETHOD, "
        "ACKNOWLEDGEMENTURL) VALUES (?, 1, 1, 1, ?, ?)");
    for (int i = 0; i < orders; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "B%07d", i);
        header.execute(
            {id, i % 3 == 0 ? 2 : 1,
             i % 3 == 1 ? qel::Variant("http://127.0.0.1:18080/acknowledge") : qel::Variant::null()});
    }
    transaction.commit();
}

}  // namespace bench
