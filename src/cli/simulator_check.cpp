/*
 * Finds where the shop's settings point at simulators: the card gateway parameter naming the
 * in-process simulator or a loopback host, a loopback ERP address, and buyers whose order request
 * URL is on loopback. Settings are read through parameter, which swallows errors, and hostOfUrl
 * reduces each URL to its host. noteSimulators turns the findings into one note line for a
 * command.
 */
#include "cli/simulator_check.h"

#include "platform/net/loopback.h"
#include "host/erp_http_client.h"
#include "lib/guard.h"
#include "lib/sales.h"

namespace qel::cli {

namespace {

constexpr const char* kInProcessGateway = "simulator";

// Any failure, or a missing row, yields an empty value instead of an error.
std::string parameter(const std::string& name) {
    std::string value;
    runGuarded(
        [&] {
            const Recordset rows = Sls_GetDisconnectedRecordset(
                "SELECT VALUE FROM SALESPARAMETER WHERE NAME = '" + name + "'", Sls_ConnectionString());
            if (!rows.eof()) value = trim(textOrEmpty(rows.field("VALUE")));
        },
        [](const ErrorState&) {});
    return value;
}

}  // namespace

std::string hostOfUrl(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return "";
    std::string rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // rfind takes the last '@', so an '@' inside the user part still leaves only the host.
    if (const size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest[0] == '[') return rest.substr(1, rest.find(']') - 1);
    return rest.substr(0, rest.find(':'));
}

bool isSampleShop() {
    // Compared in lower case, so "TRUE" and "True" also mark the sample shop.
    return toLower(parameter("Sample shop")) == "true";
}

std::vector<SimulatorUse> simulatorsInUse() {
    std::vector<SimulatorUse> uses;
    const std::string gateway = parameter("CyberSource Serverhost");
    // Lower-cased, so any spelling of the name counts, and the loopback check below is then
    // skipped for this value.
    if (toLower(gateway) == kInProcessGateway) {
        // Shops made before the gateway simulator left qelorder: nothing answers there any more.
        uses.push_back({"the card gateway names the in-process simulator (sales parameter \"CyberSource Serverhost\" = "
                        "simulator), which qelorder no longer holds: no card can be charged; name qelorder-sim "
                        "gateway's address (http://127.0.0.1:PORT) instead",
                        true, "the card gateway (simulator)"});
    } else if (isLoopbackHost(hostOfUrl(gateway))) {
        uses.push_back({"the card gateway " + gateway +
                            " is on this machine's loopback address, where only a simulator (qelorder-sim gateway) "
                            "answers: no card is charged for real",
                        true, "the card gateway " + gateway});
    }
    const std::string erp = parameter(kErpAddressParameter);
    if (isLoopbackHost(hostOfUrl(erp))) {
        uses.push_back({"the backend ERP " + erp +
                            " is on this machine's loopback address, where only a simulator (qelorder-sim backend "
                            "serve) answers: no sales order line is allocated or billed for real",
                        true, "the ERP " + erp});
    }
    // The partner query is guarded apart from the parameters, so a failure here keeps the entries
    // found above.
    runGuarded(
        [&] {
            for (Recordset rows = Sls_GetDisconnectedRecordset(
                     "SELECT NAME, ORDERREQUESTURL FROM BUSINESSPARTNER WHERE ORDERREQUESTURL IS NOT NULL "
                     "ORDER BY BUSINESSPARTNERID",
                     Sls_ConnectionString());
                 !rows.eof(); rows.moveNext()) {
                const std::string url = trim(textOrEmpty(rows.field("ORDERREQUESTURL")));
                if (isLoopbackHost(hostOfUrl(url)))
                    uses.push_back({"the order request address of " + textOrEmpty(rows.field("NAME")) + " (" + url +
                                        ") is on loopback, where only a simulator (qelorder-sim buyer) answers",
                                    true, "the buyer " + textOrEmpty(rows.field("NAME"))});
            }
        },
        [](const ErrorState&) {});
    return uses;
}

void noteSimulators(const std::string& command, std::ostream& out) {
    std::vector<std::string> names;
    // Only uses marked mustBeReal are named; every entry that simulatorsInUse adds sets it.
    for (const SimulatorUse& use : simulatorsInUse())
        if (use.mustBeReal) names.push_back(use.name);
    if (names.empty()) return;
    out << "qelorder " << command << ": note: simulators stand in for ";
    for (size_t k = 0; k < names.size(); ++k) out << (k == 0 ? "" : ", ") << names[k];
    out << (isSampleShop() ? " (the sample shop; qelorder doctor lists them)"
                           : ": nothing real happens there (qelorder doctor fails such a shop)")
        << "\n";
}

}  // namespace qel::cli
