// The --json contract of docs/json.md, checked against the built qelorder: each command the page
// lists is run on the sample shop and its output must hold exactly the documented fields with
// their types (amounts numbers, times ISO 8601 with their zone); every other command must refuse
// --json with exit code 2. A new command fails this test until the page or the refusal list
// below names it.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/qelorder_process.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

using nlohmann::json;

struct Field {
    std::string type;  // "number or null", "time", ...
    bool optional;     // the page says "only when …"
};
// Per command heading ("show ORDERID"): the documented field paths ("lines[].status").
using Contract = std::map<std::string, std::map<std::string, Field>>;

Contract readContract() {
    std::istringstream page(test::readFile(std::string(QEL_SOURCE_DIR) + "/docs/json.md"));
    Contract contract;
    std::string command;
    static const std::regex heading(R"(^## `qelorder (.+)`$)");
    static const std::regex row(R"(^\| `([^`]+)` \| ([a-z ]+) \| (.*) \|$)");
    for (std::string line; std::getline(page, line);) {
        std::smatch match;
        if (std::regex_match(line, match, heading)) {
            command = match[1];
            contract[command];
        } else if (!command.empty() && std::regex_match(line, match, row)) {
            contract[command][match[1]] = {match[2], match[3].str().rfind("only ", 0) == 0};
        }
    }
    return contract;
}

bool hasType(const json& value, const std::string& types) {
    static const std::regex iso(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$)");
    std::istringstream words(types);
    for (std::string type; words >> type;) {
        if (type == "or") continue;
        if ((type == "null" && value.is_null()) || (type == "number" && value.is_number()) ||
            (type == "string" && value.is_string()) || (type == "boolean" && value.is_boolean()) ||
            (type == "array" && value.is_array()) || (type == "object" && value.is_object()) ||
            (type == "time" && value.is_string() && std::regex_match(value.get<std::string>(), iso)))
            return true;
    }
    return false;
}

// The values at a documented path: "a" of the object, "[]" each element, "a[].b", "a.b".
std::vector<const json*> valuesAt(const json& document, const std::string& path, bool& missing) {
    std::vector<const json*> current = {&document};
    std::string rest = path;
    while (!rest.empty()) {
        std::vector<const json*> next;
        if (rest.rfind("[]", 0) == 0) {
            rest = rest.substr(2);
            for (const json* value : current)
                if (value->is_array())
                    for (const json& element : *value) next.push_back(&element);
        } else {
            if (rest[0] == '.') rest = rest.substr(1);
            const size_t end = rest.find_first_of(".[");
            const std::string key = rest.substr(0, end);
            rest = end == std::string::npos ? "" : rest.substr(end);
            for (const json* value : current) {
                if (value->is_object() && value->contains(key))
                    next.push_back(&(*value)[key]);
                else
                    missing = true;
            }
        }
        current = std::move(next);
    }
    return current;
}

// Checks one document against the fields of its command.
void checkDocument(const json& document, const std::map<std::string, Field>& fields) {
    for (const auto& [path, field] : fields) {
        bool missing = false;
        for (const json* value : valuesAt(document, path, missing)) {
            EXPECT_TRUE(hasType(*value, field.type))
                << path << " is " << value->dump() << ", not " << field.type;
        }
        if (!field.optional) {
            EXPECT_FALSE(missing) << path << " is missing";
        }
    }
    // No field the page does not name: every object at a documented parent holds documented keys.
    std::map<std::string, std::set<std::string>> children;  // parent path -> documented keys
    for (const auto& [path, field] : fields) {
        const size_t cut = path.find_last_of(".]");
        const std::string parent =
            cut == std::string::npos ? "" : path.substr(0, cut + (path[cut] == ']' ? 1 : 0));
        const std::string key = path.substr(cut == std::string::npos ? 0 : cut + 1);
        if (!key.empty()) children[parent].insert(key);
    }
    for (const auto& [parent, keys] : children) {
        bool missing = false;
        const std::vector<const json*> owners =
            parent.empty() ? std::vector<const json*>{&document} : valuesAt(document, parent, missing);
        for (const json* owner : owners) {
            if (!owner->is_object()) continue;
            for (const auto& item : owner->items())
                EXPECT_TRUE(keys.count(item.key()))
                    << (parent.empty() ? "" : parent + ".") << item.key() << " is not in docs/json.md";
        }
    }
}

class JsonContractTest : public test::ShopTest {
protected:
    bool wantsSampleData() const override { return true; }

    test::ProcessResult run(const std::string& arguments) {
        return test::runQelorder("--home '" + shop().home() + "' " + arguments);
    }
};

TEST_P(JsonContractTest, EveryCommandKeepsTheContractOrRefusesJson) {
    const Contract contract = readContract();
    ASSERT_FALSE(contract.empty());
    // Orders on their way: exported, confirmed, allocated and paid, so that every array has rows.
    shop().startSimulators();
    ASSERT_NE(run("cycle").code, 2);
    ASSERT_EQ(test::runQelorderSim("--home '" + shop().home() + "' backend --once").code, 0);
    ASSERT_NE(run("cycle").code, 2);
    ASSERT_NE(run("pay --ready").code, 2);
    const std::string requisition = shop().home() + "/requisition.xml";
    ASSERT_EQ(test::runQelorderSim("buyer --save '" + requisition + "' --requisition-id REQ-JSON").code, 0);

    // How each heading of the page is run.
    const std::map<std::string, std::string> invocations = {
        {"version", "version"},
        {"status", "status"},
        {"show ORDERID", "show W1001"},
        {"log", "log"},
        {"cycle", "cycle"},
        {"cycle --dry-run", "cycle --dry-run"},
        {"doctor", "doctor"},
        {"payments ORDERID", "payments W1001"},
        {"allocate", "allocate"},
        {"backend-status", "backend-status"},
        {"export --bisid N", "export --bisid 1"},
        {"confirm --bisid N", "confirm --bisid 1"},
        {"requisition FILE", "requisition '" + requisition + "'"},
        {"bis list", "bis list"},
        {"bis show N", "bis show 1"},
    };
    std::set<std::string> offering;
    for (const auto& [heading, fields] : contract) {
        SCOPED_TRACE(heading);
        ASSERT_TRUE(invocations.count(heading)) << "no invocation for the heading of docs/json.md";
        offering.insert(heading.substr(0, heading.find(' ')));
        const test::ProcessResult result = run(invocations.at(heading) + " --json");
        EXPECT_NE(result.code, 2) << result.err;
        // JSON Lines for the log; one document for everything else.
        std::vector<std::string> documents;
        if (heading == "log") {
            std::istringstream lines(result.out);
            for (std::string line; std::getline(lines, line);) documents.push_back(line);
            EXPECT_FALSE(documents.empty());
        } else {
            documents.push_back(result.out);
        }
        for (const std::string& text : documents) {
            const json document = json::parse(text, nullptr, false);
            ASSERT_FALSE(document.is_discarded()) << text;
            checkDocument(document, fields);
        }
    }

    // Every other command refuses --json before it does anything.
    const std::map<std::string, std::string> refusing = {
        {"init", "init"},
        {"ftp", "ftp check --server 127.0.0.1"},
        {"serve", "serve --port 0"},
        {"order-request", "order-request --basket B1"},
        {"acknowledge", "acknowledge"},
        {"pay", "pay --ready"},
        {"authorize", "authorize --request-id R1"},
        {"refund", "refund --request-id R1 --amount 1"},
        {"init-authorize", "init-authorize form.json"},
        {"migrate", "migrate --to sqlite:/nonexistent/x.db"},
        {"token", "token list"},
        {"help", "help cycle"},
    };
    const std::string help = run("--help").out;
    const size_t listed = help.find("Subcommands:");
    ASSERT_NE(listed, std::string::npos) << help;
    std::istringstream commands(help.substr(listed));
    std::string line;
    std::getline(commands, line);
    for (; std::getline(commands, line);) {
        if (line.empty()) break;  // the examples and the environment follow the list
        std::istringstream words(line);
        std::string command;
        if (!(words >> command)) continue;
        SCOPED_TRACE(command);
        if (offering.count(command)) continue;
        ASSERT_TRUE(refusing.count(command)) << "neither in docs/json.md nor refusing --json";
        const test::ProcessResult result = run("--json " + refusing.at(command));
        EXPECT_EQ(result.code, 2) << result.err;
        EXPECT_EQ(result.firstErrorLine(),
                  "qelorder " + command +
                      ": --json is not offered by this command (docs/json.md lists the "
                      "commands that offer it)");
    }
}

INSTANTIATE_SHOP_TEST(JsonContractTest);

}  // namespace
}  // namespace qel
