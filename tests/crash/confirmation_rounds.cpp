// Confirmation rounds of the crash harness. Each round puts `orders` orders at status 1 and
// writes the backend's confirmation file for them (EDI lines or one XML document, in turn) with
// ten bad entries of different kinds at random places: an unknown order, an order not waiting
// for its confirmation, a line without separator, an empty order or sales order number, an
// over-long line, bytes that are not UTF-8, a repeated order, a sales order number too long, a
// NUL byte (XML: an element without WebOrderId). `qelorder confirm --bisid 1` imports it; every
// other round is killed at a random moment and run again. After each round: every good entry is
// applied, no bad one is, each bad entry is in the .rejected file exactly once, the file is gone,
// and a run that read it exited 1 naming the ten.
#include "tests/crash/confirmation_rounds.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_shop.h"
#include "lib/order_status.h"
#include "platform/db/connection.h"
#include "tests/crash/qelorder_run.h"

namespace qel::crash {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kBadPerFile = 10;

// `qelorder --home HOME confirm --bisid 1`, its output in a file.
Qelorder confirmRun(const std::string& home, const std::string& output) {
    return Qelorder(home, {"confirm", "--bisid", "1", "--wait", "60"}, output);
}

struct Entry {
    std::string edi;     // the EDI line
    std::string xml;     // the SalesOrder element
    std::string marker;  // a text the kept element shows (XML is written back by the parser)
};

std::string element(const std::string& inner) {
    return "<SalesOrder>" + inner + "</SalesOrder>";
}
std::string pairElement(const std::string& id, const std::string& nr) {
    return element("<WebOrderId>" + id + "</WebOrderId><SalesOrderNr>" + nr + "</SalesOrderNr>");
}
Entry pairEntry(const std::string& id, const std::string& nr) {
    return {id + "," + nr, pairElement(id, nr), id};
}

class Rounds {
public:
    explicit Rounds(const ConfirmationRounds& settings)
        : settings_(settings), random_(settings.seed), shop_(settings.postgres, "confirmrounds") {
        file_ = shop_.home() + "/edi/in/confirm.txt";
    }

    int run() {
        std::printf("confirmation rounds: %d of %d confirmations on %s, seed %u\n", settings_.rounds,
                    settings_.orders, shop_.database(), settings_.seed);
        for (int round = 0; round < settings_.rounds; ++round)
            playRound(round, round % 2 == 1, round % 4 >= 2);
        std::printf(
            "confirmation rounds: %d (%d killed), bad entries %ld, kept aside once %ld, good entries %ld, "
            "applied %ld; wrongly applied %ld, not applied %ld, kept twice or lost %ld, runs ended oddly "
            "%d\n",
            settings_.rounds, killed_, bad_, keptOnce_, good_, applied_, wronglyApplied_, good_ - applied_,
            keptWrong_, odd_);
        const bool sound =
            wronglyApplied_ == 0 && applied_ == good_ && keptWrong_ == 0 && odd_ == 0 && keptOnce_ == bad_;
        return sound ? 0 : 1;
    }

private:
    void playRound(int round, bool kill, bool xml) {
        char prefix[8];
        std::snprintf(prefix, sizeof prefix, "R%03d", round);
        const auto id = [&](int i) {
            char text[16];
            std::snprintf(text, sizeof text, "%s%05d", prefix, i);
            return std::string(text);
        };
        // The orders: all waiting for their confirmation but one, which is still new.
        std::map<std::string, std::string> expected;  // order -> its sales order number once applied
        std::vector<std::string> untouched;           // orders no entry may change
        {
            Connection connection;
            connection.open(shop_.connectionString());
            connection.execute("UPDATE ORDEREXPORTFILE SET CONFIRMATIONMESSAGETYPE = ? WHERE BISID = 1",
                               {xml ? "1" : "0"});
            Transaction transaction(connection);
            Command insert = connection.prepare(
                "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, BISID, WEBPAYMENTMETHOD) VALUES (?, ?, 1, "
                "1)");
            for (int i = 0; i < settings_.orders; ++i)
                insert.execute({id(i), Variant(toNumber(OrderStatus::Exported))});
            insert.execute({std::string(prefix) + "NEW", Variant(toNumber(OrderStatus::New))});
            transaction.commit();
        }
        // Ten places, each with a bad entry of its own kind; the other places confirm their order.
        // The first order stays good: the repeated entry names it again later.
        std::vector<int> places;
        for (int i = 1; i < settings_.orders; ++i) places.push_back(i);
        std::shuffle(places.begin(), places.end(), random_);
        places.resize(kBadPerFile);
        std::sort(places.begin(), places.end());
        std::vector<int> kinds(kBadPerFile);
        for (int k = 0; k < kBadPerFile; ++k) kinds[static_cast<size_t>(k)] = k;
        std::shuffle(kinds.begin(), kinds.end(), random_);

        std::vector<Entry> bad;
        std::string content =
            xml ? "<?xml version=\"1.0\"?>\r\n<BizTalk><Body><QelOrderConfirmation>\r\n" : "";
        for (int i = 0, next = 0; i < settings_.orders; ++i) {
            const std::string order = id(i);
            const std::string nr = "S" + order.substr(1);
            Entry entry = pairEntry(order, nr);
            if (next < kBadPerFile && places[static_cast<size_t>(next)] == i) {
                entry = badEntry(kinds[static_cast<size_t>(next++)], order, std::string(prefix), id(0));
                bad.push_back(entry);
                untouched.push_back(order);
            } else {
                expected[order] = nr;
            }
            content += (xml ? entry.xml : entry.edi) + "\r\n";
        }
        if (xml) content += "</QelOrderConfirmation></Body></BizTalk>\r\n";
        untouched.push_back(std::string(prefix) + "NEW");
        {
            std::ofstream(file_ + ".tmp", std::ios::binary) << content;
            fs::rename(file_ + ".tmp", file_);
        }

        const std::string output = shop_.home() + "/confirm-run.out";
        int code = 0;
        bool readAgain = true;  // the last run found the file
        if (kill) {
            fs::remove(output);
            Qelorder first = confirmRun(shop_.home(), output);
            std::this_thread::sleep_for(std::chrono::duration<double>(
                std::uniform_real_distribution<double>(0.0, std::max(0.05, longest_))(random_)));
            if (first.kill()) ++killed_;
            readAgain = fs::exists(file_);
        }
        {
            fs::remove(output);  // what the last run said, alone
            Qelorder last = confirmRun(shop_.home(), output);
            code = last.wait();
            longest_ = std::max(longest_, last.seconds());
        }
        std::stringstream said;
        said << std::ifstream(output).rdbuf();
        const std::string expectedLine = std::to_string(kBadPerFile) + " lines of the confirmation file '";
        if (readAgain && (code != 1 || said.str().find(expectedLine) == std::string::npos)) {
            std::printf("  round %d: confirm exited %d without naming the %d lines: %s\n", round, code,
                        kBadPerFile, said.str().c_str());
            ++odd_;
        } else if (!readAgain && code != 0) {
            std::printf("  round %d: confirm after the file was used up exited %d\n", round, code);
            ++odd_;
        }
        if (fs::exists(file_)) {
            std::printf("  round %d: the confirmation file is still there\n", round);
            ++odd_;
            fs::remove(file_);
        }
        judge(round, expected, untouched, bad, xml);
    }

    // A bad entry of kind `kind` at the place of order `order`.
    Entry badEntry(int kind, const std::string& order, const std::string& prefix,
                   const std::string& earlier) {
        const std::string nr = "S" + order.substr(1);
        switch (kind) {
            case 0:
                return pairEntry("U" + order.substr(1), nr);  // no such order
            case 1:
                return pairEntry(prefix + "NEW", nr);  // an order still new
            case 2:
                return {order + " " + nr, element("<WebOrderId>" + order + "</WebOrderId>"), order};
            case 3:
                return {"," + nr, pairElement("", nr), nr};
            case 4:
                return {order + ",", pairElement(order, ""), order};
            case 5: {
                const std::string longText(100000, '9');
                return {order + "," + longText, pairElement(order + longText, nr), order};
            }
            case 6:
                return pairEntry(order, "S\xFF\xFE" + order.substr(order.size() - 2));
            case 7:
                return {earlier + ",X" + order.substr(1, 7), pairElement(earlier, "X" + order.substr(1, 7)),
                        "X" + order.substr(1, 7)};
            case 8:
                return pairEntry(order, nr + "0000");
            default:
                return {order + "," + std::string("S\0", 2) + "1",
                        element("<SalesOrderNr>" + nr + "</SalesOrderNr>"), nr};
        }
    }

    void judge(int round, const std::map<std::string, std::string>& expected,
               const std::vector<std::string>& untouched, const std::vector<Entry>& bad, bool xml) {
        Connection connection;
        connection.open(shop_.connectionString());
        for (const auto& [order, nr] : expected) {
            ++good_;
            Recordset header = connection.query(
                "SELECT ORDERSTATUS, SALESORDERNR FROM ORDERHEADER WHERE ORDERID = ?", {Variant(order)});
            const Variant salesOrder = header.field("SALESORDERNR");
            const std::string held = salesOrder.isNull() ? std::string() : salesOrder.toText();
            if (orderStatusOf(header.field("ORDERSTATUS")) == OrderStatus::Confirmed &&
                held.substr(0, held.find_last_not_of(' ') + 1) == nr)
                ++applied_;
            else if (examples_++ < 5)
                std::printf("  round %d: %s not applied (sales order '%s')\n", round, order.c_str(),
                            held.c_str());
        }
        for (const std::string& order : untouched) {
            Recordset header = connection.query(
                "SELECT ORDERSTATUS, SALESORDERNR FROM ORDERHEADER WHERE ORDERID = ?", {Variant(order)});
            const auto status = orderStatusOf(header.field("ORDERSTATUS"));
            if (!header.field("SALESORDERNR").isNull() ||
                (status != OrderStatus::Exported && status != OrderStatus::New)) {
                ++wronglyApplied_;
                std::printf("  round %d: %s was changed by a bad entry\n", round, order.c_str());
            }
        }
        connection.close();

        // Each bad entry once in the .rejected file, nothing else there.
        const std::string keptPath = file_ + ".rejected";
        std::vector<std::string> lines;
        {
            std::stringstream text;
            text << std::ifstream(keptPath, std::ios::binary).rdbuf();
            const std::string kept = text.str();
            for (size_t from = 0; from < kept.size();) {
                size_t end = kept.find("\r\n", from);
                if (end == std::string::npos) end = kept.size();
                lines.push_back(kept.substr(from, end - from));
                from = end + 2;
            }
        }
        bad_ += static_cast<long>(bad.size());
        std::vector<bool> used(lines.size(), false);
        for (const Entry& entry : bad) {
            int found = 0;
            for (size_t k = 0; k < lines.size(); ++k) {
                const bool same = xml ? lines[k].find(entry.marker) != std::string::npos &&
                                            lines[k].find("<SalesOrder>") == 0
                                      : lines[k] == entry.edi;
                if (same && !used[k] && found == 0) {
                    used[k] = true;
                    ++found;
                } else if (same && !used[k] && !xml) {
                    ++found;
                }
            }
            if (found == 1) {
                ++keptOnce_;
            } else {
                ++keptWrong_;
                std::printf("  round %d: a bad entry is kept %d times: %.80s\n", round, found,
                            entry.edi.c_str());
            }
        }
        const long extra = static_cast<long>(std::count(used.begin(), used.end(), false));
        if (extra > 0) {
            keptWrong_ += extra;
            std::printf("  round %d: %ld line(s) in %s that are no bad entry\n", round, extra,
                        keptPath.c_str());
        }
        fs::remove(keptPath);
    }

    ConfirmationRounds settings_;
    std::mt19937 random_;
    bench::Shop shop_;
    std::string file_;
    double longest_ = 0;  // the longest whole run so far (round 0 is never killed)
    int killed_ = 0, odd_ = 0, examples_ = 0;
    long bad_ = 0, keptOnce_ = 0, keptWrong_ = 0, good_ = 0, applied_ = 0, wronglyApplied_ = 0;
};

}  // namespace

int runConfirmationRounds(const ConfirmationRounds& settings) {
    Rounds rounds(settings);
    return rounds.run();
}

}  // namespace qel::crash
