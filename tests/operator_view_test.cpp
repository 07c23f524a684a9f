// Seeing the shop through qelorder as an operator does: status with its filters, the log with
// its filters and time zones, and one order in detail with show; each bad input with its exit
// code and the first line on stderr.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cli/time_values.h"
#include "platform/process/clock.h"
#include "tests/support/qelorder_process.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

// Every run reads times in UTC, so that the cases below mean the same on every machine.
test::ProcessResult run(const test::TestShop& shop, const std::string& arguments) {
    // The environment text goes before the command, so TZ=UTC applies only to this run of
    // qelorder.
    return test::runQelorder("--home '" + shop.home() + "' " + arguments, "TZ=UTC ");
}

struct Case {
    // The arguments passed to run after the home.
    std::string arguments;
    // The exit code each case must give.
    int code;
    // Compared as a set, so the order of the output does not matter.
    std::set<std::string> found;  // order ids (status) or log sources (log) in the output
    // An empty value accepts any stderr, since rfind("", 0) is always 0.
    std::string firstErrLine;     // start of the first stderr line
};

// Status and show read the shop database: both kinds.
class OperatorViewTest : public test::ShopTest {
protected:
    // The sample data supplies the W1xxx, W3xxx and W4xxx orders the cases name.
    bool wantsSampleData() const override { return true; }
};

TEST_P(OperatorViewTest, StatusFiltersByStatusAndOrderDate) {
    test::TestShop& shop = this->shop();
    // Moving W1002 into 2030 makes it the only order after 2029-12-31 and the only one within a
    // relative "2h" window.
    shop.db().execute("UPDATE ORDERHEADER SET ORDERDATE = '2030-01-01 00:00:00' WHERE ORDERID = 'W1002'");
    // The ten sample orders in status new. W3001 and W3002 are in status 4 (in-fulfilment), so
    // together they make all twelve.
    const std::set<std::string> fresh = {"W1001", "W1002", "W1003", "W1004", "W1005",
                                         "W1006", "W4001", "W4002", "W4003", "W4004"};
    std::set<std::string> all = fresh;
    all.insert({"W3001", "W3002"});
    const std::string notAStatus =
        "qelorder: --status: 'bogus' is not an order status (0-8 or new, exported, ";
    // Several --status values combine, comma-listed or repeated, so "4" with "0" gives all twelve.
    // --since and --status narrow together. 2026-02-30 and a bare --status with no value are
    // refused with exit code 2.
    const Case cases[] = {
        {"status --json", 0, all, ""},
        {"--json status --status new", 0, fresh, ""},
        {"status --status 4 --json", 0, {"W3001", "W3002"}, ""},
        {"status --json --status in-fulfilment,new", 0, all, ""},
        {"status --json --status 4 --status 0", 0, all, ""},
        {"status --json --status exported", 0, {}, ""},
        {"status --json --since 2029-12-31", 0, {"W1002"}, ""},
        {"status --json --since 2h", 0, {"W1002"}, ""},  // only the order dated in the future
        {"status --json --since '2024-03-16 09:00' --status new",
         0,
         {"W1002", "W4001", "W4002", "W4003", "W4004"},
         ""},
        {"status --status bogus", 2, {}, notAStatus},
        {"status --status 9", 2, {}, "qelorder: --status: '9' is not an order status"},
        {"status --since tomorrow", 2, {}, "qelorder: --since: must be a date and time such as 2026-12-12"},
        {"status --since 2026-02-30", 2, {}, "qelorder: --since: must be a date and time"},
        {"status --status", 2, {}, "qelorder: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const test::ProcessResult result = run(shop, c.arguments);
        EXPECT_EQ(result.code, c.code) << result.err;
        EXPECT_EQ(result.firstErrorLine().rfind(c.firstErrLine, 0), 0u) << result.err;
        if (c.code != 0) continue;
        // Parsing without exceptions turns non-JSON output into a discarded value. That fails the
        // is_array check instead of throwing out of the test.
        const auto list = nlohmann::json::parse(result.out, nullptr, false);
        ASSERT_TRUE(list.is_array()) << result.out;
        std::set<std::string> found;
        for (const auto& order : list) found.insert(order.at("order_id").get<std::string>());
        EXPECT_EQ(found, c.found);
    }
}

TEST(StatusCommandTest, ShowsNamesBesideNumbersAndEndsWithCounts) {
    test::TestShop shop(test::DbKind::Sqlite, true);
    const test::ProcessResult result = run(shop, "status --status 4");
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.out.find("W3001               4 in-fulfilment     1      SO-30001    2 credit-card   1 "
                              "Acme Industries\n"),
              std::string::npos)
        << result.out;
    // The output ends with '\n', so searching back from size()-2 finds the newline before the last
    // line. The counts line must be all that follows it.
    EXPECT_EQ(result.out.substr(result.out.rfind('\n', result.out.size() - 2) + 1),
              "2 orders: 2 in-fulfilment\n");

    const auto list = nlohmann::json::parse(run(shop, "status --json --status 4").out);
    // The JSON form carries the number and the name of each status side by side.
    EXPECT_EQ(list[0]["status"], 4);
    EXPECT_EQ(list[0]["status_name"], "in-fulfilment");
    EXPECT_EQ(list[0]["sales_order"], "SO-30001");
    EXPECT_EQ(list[0]["partner_name"], "Acme Industries");
    EXPECT_EQ(list[0]["credit_card"], true);
}

class LogCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fifth entry is stamped with the current local time and zone, so a relative --since
        // 1h matches it and none of the 2025 entries.
        const std::time_t instant = std::time(nullptr);
        const DateTime recent = cli::localDateTime(instant);
        // The five entries show different cases. Two are at +0200. The error is a multi-line
        // frame. One has no zone. The last is recent. "second" names W10010, which a W1001 order
        // filter must not match.
        lines_ = {
            R"({"time":"2025-06-01 10:00:00","zone":"+0200","severity":2,"source":"first","text":"export of W1001 started"})",
            R"({"time":"2025-06-01 10:00:01","zone":"+0200","severity":1,"source":"second","text":"order W10010 is late"})",
            R"({"time":"2025-06-02 09:00:00","zone":"+0000","severity":0,"source":"third","text":"\r\nERROR 0x5\r\n DESC: order W1001 refused.\r\n"})",
            R"({"time":"2025-06-03 08:00:00","severity":2,"source":"fourth","text":"an entry from before zones were kept"})",
            nlohmann::json{{"time", recent.iso()},
                           {"zone", utcOffsetAt(recent)},
                           {"severity", 2},
                           {"source", "fifth"},
                           {"text", "just now"}}
                .dump(),
        };
        std::string content;
        for (const std::string& line : lines_) content += line + "\n";
        // A line that is not JSON follows the entries. Every listing case must skip it without
        // failing.
        content += "not a json line\n";
        test::writeFile(shop_.home() + "/log/qelorder.log", content);
    }

    test::TestShop shop_;
    std::vector<std::string> lines_;
};

TEST_F(LogCommandTest, FiltersByOrderSeverityAndTimeAndTailsWhatMatches) {
    const std::set<std::string> everything = {"first", "second", "third", "fourth", "fifth"};
    // A --severity option sets a threshold: "warning" also gives the error, and "info" gives
    // everything. --tail keeps the last entries after filtering, so --tail 1 --order W1001 gives
    // "third", the later of first and third.
    const Case cases[] = {
        {"log --json", 0, everything, ""},
        {"log --json --order W1001", 0, {"first", "third"}, ""},
        {"log --json --severity error", 0, {"third"}, ""},
        {"log --json --severity warning", 0, {"second", "third"}, ""},
        {"log --json --severity info", 0, everything, ""},
        {"log --json --since 2025-06-02", 0, {"third", "fourth", "fifth"}, ""},
        // 10:00:00 +0200 is 08:00:00 UTC: the zone of each entry counts, not its bare time.
        {"log --json --since '2025-06-01 08:00:01'", 0, {"second", "third", "fourth", "fifth"}, ""},
        {"log --json --since 1h", 0, {"fifth"}, ""},
        {"log --json --tail 1 --order W1001", 0, {"third"}, ""},
        {"log --json --tail 2 --severity info", 0, {"fourth", "fifth"}, ""},
        {"log --severity fatal", 2, {}, "qelorder: --severity: must be error, warning or info"},
        {"log --since soon", 2, {}, "qelorder: --since: must be a date and time"},
        {"log --tail 0", 2, {}, "qelorder: --tail: must be a positive number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const test::ProcessResult result = run(shop_, c.arguments);
        EXPECT_EQ(result.code, c.code) << result.err;
        EXPECT_EQ(result.firstErrorLine().rfind(c.firstErrLine, 0), 0u) << result.err;
        if (c.code != 0) continue;
        std::set<std::string> found;
        std::istringstream out(result.out);
        for (std::string line; std::getline(out, line);) {
            // --json gives one object per entry, its time in ISO 8601 with the zone.
            const auto entry = nlohmann::json::parse(line);
            const std::string time = entry.at("time");
            // Length 25 holds the date, 'T', the time, and a "+hh:mm" zone.
            EXPECT_EQ(time.size(), 25u) << line;  // 2025-06-01T08:00:00+00:00
            EXPECT_EQ(time[10], 'T') << line;
            found.insert(entry.at("source").get<std::string>());
        }
        EXPECT_EQ(found, c.found);
    }
}

TEST_F(LogCommandTest, ReadableEntriesShowTheirTimeInTheReadersZone) {
    // Readable lines are converted to the reader's zone, which is UTC here.
    const test::ProcessResult result = run(shop_, "log --tail 5");
    ASSERT_EQ(result.code, 0) << result.err;
    // 10:00 at +0200 reads 08:00 here: one listing never mixes zones.
    EXPECT_EQ(result.out.rfind("2025-06-01 08:00:00 +0000 INFO first: export of W1001 started\n", 0), 0u)
        << result.out;
    // The error frame is reduced to its DESC text on one line.
    EXPECT_NE(result.out.find("2025-06-02 09:00:00 +0000 ERROR third: order W1001 refused.\n"),
              std::string::npos)
        << result.out;
    // An entry without its zone is read in the zone of the machine that shows it.
    EXPECT_NE(result.out.find("2025-06-03 08:00:00 +0000 INFO fourth: "), std::string::npos);
}

// One event, one line: notices without their error frame, a failure passed on through several
// layers folded into its first entry, the order named beside the severity, payloads only with -v,
// control characters escaped.
TEST(LogViewTest, OneLinePerEventWithItsOrderAndItsCause) {
    // An empty SQLite shop: only the log file written below matters.
    test::TestShop shop(test::DbKind::Sqlite, false);
    // The 400-character payload is long enough to show whether the one-line view leaves it out.
    const std::string payload = "<Order>" + std::string(400, 'x') + "</Order>";
    const std::string inner =
        "\r\nERROR 0x1A4\r\n METHOD: Inner\r\n DESC: connection refused by 127.0.0.1:8443.\r\n";
    // The outer text wraps the whole inner text in its DESC. It is a failure passed on from one
    // layer to the next.
    const std::string outer =
        "\r\nERROR 0x1A4\r\n METHOD: Outer\r\n DESC: " + inner + ".\r\n INFO: " + payload + ".\r\n";
    std::string content;
    // The first entry is a notice under error code 0x0 whose INFO part becomes the shown text.
    // Inner and Outer share an order and a second. The last entry holds the control bytes 0x1B and
    // 0x07.
    for (const nlohmann::json& entry : {
             nlohmann::json{{"time", "2025-06-01 10:00:00"},
                            {"zone", "+0000"},
                            {"severity", 2},
                            {"source", "CCAllocation"},
                            {"text",
                             "\r\nERROR 0x0\r\n METHOD: CCAllocation\r\n DESC: Not an actual error.\r\n "
                             "INFO: 3 allocated.\r\n"}},
             nlohmann::json{{"time", "2025-06-01 10:00:01"},
                            {"zone", "+0000"},
                            {"severity", 0},
                            {"source", "Inner"},
                            {"order", "W3001"},
                            {"text", inner}},
             nlohmann::json{{"time", "2025-06-01 10:00:01"},
                            {"zone", "+0000"},
                            {"severity", 0},
                            {"source", "Outer"},
                            {"order", "W3001"},
                            {"text", outer}},
             nlohmann::json{{"time", "2025-06-01 10:00:02"},
                            {"zone", "+0000"},
                            {"severity", 1},
                            {"source", "Buyer"},
                            {"text", "field \x1b]0;owned\x07 kept"}},
         })
        content += entry.dump() + "\n";
    test::writeFile(shop.home() + "/log/qelorder.log", content);

    test::ProcessResult result = run(shop, "log");
    ASSERT_EQ(result.code, 0) << result.err;
    // The notice shows as "3 allocated" with its trailing period dropped. Outer is folded into
    // Inner's line as "passed on by 1 more entry". Control bytes are printed as \x1B and \x07
    // text.
    EXPECT_EQ(
        result.out,
        "2025-06-01 10:00:00 +0000 INFO CCAllocation: 3 allocated\n"
        "2025-06-01 10:00:01 +0000 ERROR W3001 Inner: connection refused by 127.0.0.1:8443. (passed on by 1 "
        "more entry)\n"
        "2025-06-01 10:00:02 +0000 WARNING Buyer: field \\x1B]0;owned\\x07 kept\n");
    // The order field is what the filter reads: the texts do not name W3001.
    result = run(shop, "log --order W3001");
    EXPECT_EQ(result.out.find("CCAllocation"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("ERROR W3001 Inner"), std::string::npos) << result.out;
    // -v shows each entry whole, the payload included; the file keeps the texts as written.
    result = run(shop, "-v log --order W3001");
    EXPECT_NE(result.out.find(payload), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("METHOD: Outer"), std::string::npos) << result.out;
    // --json gives the first matching entry, Inner, with its text kept verbatim and its time in
    // ISO form.
    const std::string json = run(shop, "log --json --order W3001").out;
    const auto first = nlohmann::json::parse(json.substr(0, json.find('\n')));
    EXPECT_EQ(first.at("time"), "2025-06-01T10:00:01+00:00");
    EXPECT_EQ(first.at("order"), "W3001");
    EXPECT_EQ(first.at("severity_name"), "error");
    EXPECT_EQ(first.at("text"), inner);
    // Reading the log with any options leaves the file byte for byte as written.
    EXPECT_EQ(test::readFile(shop.home() + "/log/qelorder.log"), content);
}

// logrotate leaves qelorder.log.1 and older files compressed beside the log; `log` reads them
// all, oldest first, and `log -f` goes on with the new file after a rotation.
TEST(LogViewTest, ReadsRotatedFilesAndFollowsAcrossARotation) {
    test::TestShop shop(test::DbKind::Sqlite, false);
    // Every entry has the same time, so only the order of the lines shows which file each came
    // from.
    const auto entry = [](const std::string& text) {
        return nlohmann::json{{"time", "2025-06-01 10:00:00"},
                              {"zone", "+0000"},
                              {"severity", 2},
                              {"source", "S"},
                              {"text", text}}
                   .dump() +
               "\n";
    };
    const std::string folder = shop.home() + "/log/";
    test::writeFile(folder + "qelorder.log.2", entry("oldest"));
    // The .2 file is gzip-compressed and the .1 file left plain. The listing below must read both
    // kinds, oldest first.
    ASSERT_EQ(std::system(("gzip '" + folder + "qelorder.log.2'").c_str()), 0);
    test::writeFile(folder + "qelorder.log.1", entry("older"));
    test::writeFile(folder + "qelorder.log", entry("newest"));
    const test::ProcessResult result = run(shop, "log");
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out,
              "2025-06-01 10:00:00 +0000 INFO S: oldest\n2025-06-01 10:00:00 +0000 INFO S: older\n"
              "2025-06-01 10:00:00 +0000 INFO S: newest\n");

    // Follow for a few seconds while the log is rotated and written to (late enough for the
    // follower to have shown the last entry on a busy machine).
    const std::string script = "( sleep 2.5; mv '" + folder + "qelorder.log' '" + folder +
                               "qelorder.log.1'; printf '%s' '" + entry("after rotation") + "' > '" + folder +
                               "qelorder.log' ) & ";
    // timeout sends INT after 5 seconds to stop the follower. The exit code is not checked, only
    // what was printed.
    const test::ProcessResult followed = test::runQelorder("--home '" + shop.home() + "' log -f --tail 1",
                                                           script + "TZ=UTC timeout -s INT 5 ");
    // --tail 1 first shows "newest", then the entry from the new file after the rotation.
    EXPECT_EQ(followed.out,
              "2025-06-01 10:00:00 +0000 INFO S: newest\n2025-06-01 10:00:00 +0000 INFO S: after rotation\n")
        << followed.err;
}

// An order's entries come from the log's order index: built on first use from the files logrotate
// left (entries written before the index existed), then kept as entries are written.
TEST(LogViewTest, AnOrdersEntriesAreFoundInRotatedFilesThroughTheIndex) {
    // Sample data makes W1001 and W1002 real orders, which show needs.
    test::TestShop shop(test::DbKind::Sqlite, true);
    // k sets both the zero-padded second and the source name. The order field is added only when
    // one is given.
    const auto entry = [](int k, const std::string& text, const std::string& order = "") {
        nlohmann::json line = {{"time", "2025-06-01 10:00:" + std::string(k < 10 ? "0" : "") + std::to_string(k)},
                               {"zone", "+0000"},
                               {"severity", 2},
                               {"source", "S" + std::to_string(k)},
                               {"text", text}};
        if (!order.empty()) line["order"] = order;
        return line.dump() + "\n";
    };
    const std::string folder = shop.home() + "/log/";
    std::string oldest, older, current;
    // W1001 is marked by the order field in S1 to S4, in the gzipped file, and only in the text of
    // S5 to S12. The S0 entries that name W10010 must not match.
    for (int k = 1; k <= 4; ++k) oldest += entry(k, "refused", "W1001");
    oldest += entry(0, "about W1002");
    for (int k = 5; k <= 8; ++k) older += entry(k, "order W1001 allocated");
    for (int k = 9; k <= 12; ++k) current += entry(k, "W1001: " + std::to_string(k)) + entry(0, "W10010");
    test::writeFile(folder + "qelorder.log.2", oldest);
    ASSERT_EQ(std::system(("gzip '" + folder + "qelorder.log.2'").c_str()), 0);
    test::writeFile(folder + "qelorder.log.1", older);
    test::writeFile(folder + "qelorder.log", current);

    const auto sources = [](const std::string& jsonLines) {
        std::vector<std::string> found;
        std::istringstream in(jsonLines);
        for (std::string line; std::getline(in, line);) found.push_back(nlohmann::json::parse(line).at("source"));
        return found;
    };
    const test::ProcessResult all = run(shop, "log --json --order W1001");
    ASSERT_EQ(all.code, 0) << all.err;
    // All twelve are found across the three files, in file order.
    EXPECT_EQ(sources(all.out), (std::vector<std::string>{"S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8", "S9",
                                                          "S10", "S11", "S12"}));
    // The first order query builds the index: a "complete" marker and one file per order under its
    // month, here holding all twelve entries.
    EXPECT_TRUE(std::filesystem::exists(folder + "orders/complete"));
    const std::string filed = test::readFile(folder + "orders/2025-06/W1001");
    EXPECT_EQ(std::count(filed.begin(), filed.end(), '\n'), 12);
    EXPECT_EQ(sources(run(shop, "log --json --order W1001 --tail 2").out), (std::vector<std::string>{"S11", "S12"}));
    // show and the API's order detail give the last ten.
    const auto shown = nlohmann::json::parse(run(shop, "--json show W1001").out);
    // Of twelve entries, show keeps the last ten, S3 through S12.
    ASSERT_EQ(shown["log"].size(), 10u);
    EXPECT_EQ(shown["log"][0]["source"], "S3");
    EXPECT_EQ(shown["log"][9]["source"], "S12");
    EXPECT_NE(run(shop, "show W1001").out.find("INFO W1001 S4: refused\n"), std::string::npos);
    // "about W1002" matches by text. The four S0 entries naming W10010 do not, which leaves one
    // S0.
    EXPECT_EQ(sources(run(shop, "log --json --order W1002").out), std::vector<std::string>{"S0"});
}

TEST_P(OperatorViewTest, ShowShowsAnOrderWithItsLinesExportPaymentsAndLog) {
    test::TestShop& shop = this->shop();
    // Before the export: not exported yet, and the log entries that name the order come last.
    test::writeFile(
        shop.home() + "/log/qelorder.log",
        R"({"time":"2025-06-01 10:00:00","zone":"+0000","severity":0,"source":"X","text":"W1003 failed"})"
        "\n");
    const std::string w1003 = run(shop, "show W1003").out;
    EXPECT_NE(w1003.find("  exported      not yet\n"), std::string::npos) << w1003;
    EXPECT_NE(w1003.find("payments: none\n"), std::string::npos) << w1003;
    EXPECT_NE(
        w1003.find("log: the last entries naming it\n2025-06-01 10:00:00 +0000 ERROR X: W1003 failed\n"),
        std::string::npos)
        << w1003;

    // The cycle exports the sample orders and writes new log entries.
    ASSERT_EQ(run(shop, "cycle").code, 0);
    // Under TZ=UTC the new entry's zone is +0000.
    EXPECT_EQ(shop.logEntries().back().at("zone"), "+0000");  // new entries carry their zone
    const test::ProcessResult result = run(shop, "show W1001");
    ASSERT_EQ(result.code, 0) << result.err;
    const std::string& out = result.out;
    // The first line gives the order id, then the status number and name.
    EXPECT_EQ(out.rfind("order W1001: 1 exported\n", 0), 0u) << out;
    // Each expected piece is a substring: header fields, the export line with its file and BIS,
    // the first order line, and the masked card.
    for (const std::string& expected :
         {std::string("  BIS           1\n"), std::string("  partner       1 Acme Industries\n"),
          std::string("  payment       2 credit-card\n"),
          std::string(" +0000 to '") + shop.home() + "/edi/out/orders.edi' (BIS 1)\n",
          std::string("lines: 3\n  1    0 awaiting-allocation  WID-100 x 10\n"), std::string("payments: "),
          std::string(" authorization ics_rcode="), std::string(" card=****1111\n")}) {
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    }
    // The full card number must not appear anywhere in the show output.
    EXPECT_EQ(out.find("4111111111111111"), std::string::npos) << out;

    const auto order = nlohmann::json::parse(run(shop, "show W1001 --json").out);
    EXPECT_EQ(order["status_name"], "exported");
    ASSERT_EQ(order["exports"].size(), 1u);
    EXPECT_EQ(order["exports"][0]["file"], shop.home() + "/edi/out/orders.edi");
    EXPECT_EQ(order["lines"][0]["status_name"], "awaiting-allocation");
    // The JSON payment holds only the masked card.
    EXPECT_EQ(order["payments"][0]["card"], "****1111");

    // Confirmed before the shop kept export records: said so, not invented.
    EXPECT_NE(run(shop, "show W3001").out.find("  exported      no record"), std::string::npos);
}

INSTANTIATE_SHOP_TEST(OperatorViewTest);

TEST(ShowCommandTest, AnUnknownOrderExitsOne) {
    test::TestShop shop(test::DbKind::Sqlite, true);
    const test::ProcessResult result = run(shop, "show W9999");
    EXPECT_EQ(result.code, 1);
    // The message names the missing order, and nothing goes to stdout.
    EXPECT_EQ(result.firstErrorLine(), "qelorder show: no order W9999");
    EXPECT_EQ(result.out, "");
    // `show` with no order id is a usage error: exit code 2, not 1.
    EXPECT_EQ(run(shop, "show").code, 2);
}

}  // namespace
}  // namespace qel
