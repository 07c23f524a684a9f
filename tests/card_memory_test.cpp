// A card number leaves no copy in the memory of qelorder once it has been used: `authorize`
// re-authorises a logged authorisation through the HTTP gateway simulator on loopback, and at
// the process's last moment (_exit, after every destructor ran) its writable memory is searched
// for the number, as a core dump taken then would be. Needs gdb; skipped without it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "app/register_all.h"
#include "host/home.h"
#include "payment/card_vault.h"
#include "platform/db/connection.h"
#include "sim/gateway/gateway_http_server.h"
#include "tests/support/qelorder_process.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

// A number that appears nowhere in the program or the sample data, so every copy found in the
// process came from the authorisation.
constexpr const char* kCardNumber = "5500005555555559";

// Run under gdb to its _exit: prints "CARD-COPIES <n>" for the anonymous writable memory (heap,
// stacks, the allocator's pools); mappings of files (the binary and its libraries) are skipped.
constexpr const char* kSearchScript = R"(python
import gdb
pattern = b"5500005555555559"
copies = 0
for line in gdb.execute("info proc mappings", to_string=True).splitlines():
    parts = line.split()
    if len(parts) < 4 or not parts[0].startswith("0x"):
        continue
    start, end = int(parts[0], 16), int(parts[1], 16)
    named = [p for p in parts[4:] if p.startswith("/")]
    if named or end - start > (1 << 30):
        continue
    try:
        data = gdb.selected_inferior().read_memory(start, end - start).tobytes()
    except Exception:
        continue
    copies += data.count(pattern)
print("CARD-COPIES %d" % copies)
end
)";

std::string commandOutput(const std::string& command) {
    return test::runShell(command).out;
}

// The qelorder command with `arguments`, run under gdb to its end, with the search's output.
std::string searchedRun(const std::string& home, const std::string& arguments) {
    test::writeFile(home + "/search.gdb", kSearchScript);
    return commandOutput(
        "ASAN_OPTIONS=detect_leaks=0 gdb -batch -nx -ex 'set breakpoint pending on' -ex 'break _exit' -ex run "
        "-x '" + home + "/search.gdb' --args " + std::string(QEL_BINARY_DIR) + "/qelorder --home '" + home + "' " +
        arguments + " 2>&1");
}

TEST(CardMemoryTest, InitAuthorizeFromAFormFile) {
    if (std::system("command -v gdb >/dev/null 2>&1") != 0) GTEST_SKIP() << "gdb is not installed";
    test::TempDir home;
    ASSERT_EQ(test::runQelorder("--home '" + home.path() + "' init --sample").code, 0);
    sim::GatewayHttpServer gateway;
    std::string error;
    ASSERT_TRUE(gateway.start("127.0.0.1", 0, error)) << error;
    {
        Connection db;
        db.open("sqlite:" + home.path() + "/shop.db");
        db.execute("UPDATE SALESPARAMETER SET VALUE = ? WHERE NAME = 'CyberSource Serverhost'",
                   {gateway.url() + "/ics"});
    }
    test::writeFile(home.path() + "/form.json", std::string(R"({"origin": 0, "header": {
        "BASKETID": "B-77", "QUOTATIONID": null, "CURRENCYCODE": "EUR", "CCFIRSTNAME": "Jan",
        "CCLASTNAME": "Jansen", "CCEMAIL": "jan@example.com", "CCPHONE": "+31", "CCSTREET": "Gracht 1",
        "CCCITY": "Amsterdam", "CCSTATE": "", "CCZIP": "1015", "CCCOUNTRY": "NL",
        "CCNUMBER": ")") + kCardNumber + R"(", "CCEXPIRYMONTH": "12", "CCEXPIRYYEAR": "2099", "CCTYPE": "Visa",
        "TAXTOTAL": 21, "FREIGHTTOTAL": 5, "FREIGHTTAXTOTAL": 1.05, "DISCOUNTTOTAL": 0, "TOTAL": 127.05}})");
    const std::string output = searchedRun(home.path(), "init-authorize '" + home.path() + "/form.json'");
    ASSERT_NE(output.find("authorised"), std::string::npos) << output;
    EXPECT_NE(output.find("CARD-COPIES 0\n"), std::string::npos) << output;
}

TEST(CardMemoryTest, AuthorizeLeavesNoCopyOfTheCardNumberInMemory) {
    if (std::system("command -v gdb >/dev/null 2>&1") != 0) GTEST_SKIP() << "gdb is not installed";
    test::TempDir home;
    const std::string quotedHome = "'" + home.path() + "'";
    ASSERT_EQ(test::runQelorder("--home " + quotedHome + " init --sample").code, 0);
    sim::GatewayHttpServer gateway;
    std::string error;
    ASSERT_TRUE(gateway.start("127.0.0.1", 0, error)) << error;
    {
        // W1001's authorisation, with the card number sealed as the shop stores it.
        registerAllComponents();
        setHomeFolder(home.path());
        Connection db;
        db.open("sqlite:" + home.path() + "/shop.db");
        db.execute("UPDATE AUTHORIZATIONLOG SET CUSTOMER_CC_NUMBER = ? WHERE AUTH_REQUEST_ID = ?",
                   {sealCardNumber(kCardNumber), "1710498600000000000003"});
        db.execute("UPDATE SALESPARAMETER SET VALUE = ? WHERE NAME = 'CyberSource Serverhost'",
                   {gateway.url() + "/ics"});
        setHomeFolder("");
    }
    test::writeFile(home.path() + "/search.gdb", kSearchScript);
    const std::string output = commandOutput(
        "ASAN_OPTIONS=detect_leaks=0 gdb -batch -nx -ex 'set breakpoint pending on' -ex 'break _exit' -ex run "
        "-x '" + home.path() + "/search.gdb' --args " + std::string(QEL_BINARY_DIR) + "/qelorder --home " +
        quotedHome + " authorize --request-id 1710498600000000000003 2>&1");
    ASSERT_NE(output.find("authorised, request id"), std::string::npos) << output;
    // The re-authorisation, and the reversal of the authorisation it replaces.
    EXPECT_EQ(gateway.requestCount(), 2u);
    ASSERT_NE(output.find("CARD-COPIES "), std::string::npos) << output;
    EXPECT_NE(output.find("CARD-COPIES 0\n"), std::string::npos) << output;
}

}  // namespace
}  // namespace qel
