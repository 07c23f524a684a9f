// The shop's way to the backend ERP over HTTP: the business object interfaces and integration
// objects registered under their ProgIDs (host/erp_http_components.h) forward every call through
// one ErpHttpClient to the ERP address of the shop, the sales parameter "Backend ERP address"
// (http://host:port; the sample shop's is http://127.0.0.1:18082, where `qelorder-sim backend
// serve` answers).
//
// The wire, one POST of a JSON object per call, answered with a JSON object:
//
//   POST <address>/boi          {"bisid": 3, "backendType": "bc Norda BC",
//                                "interface": "Allocation BOI", "parameters": {"OrderNumber": "S1", …}}
//                            -> {"answer": "<RESULT><RECORD>…</RECORD></RESULT>"}
//   POST <address>/integration  {"object": "Allocate" | "Order", "operation": "Allocate",
//                                "arguments": ["S1", 1, 0],
//                                "action": {"backendType": "kx4 Norda 4", "componentId": "tdsls4100"}}
//                            -> {"arguments": [...]}   (the by-reference arguments as the ERP left them)
//   a call the ERP refuses   -> HTTP 4xx/5xx {"error": "plain text", "number": 450}
//
// "action" is what InitializeAction opened (absent before it): the ERP keeps no session, every
// call carries its action. Values are JSON null, numbers or strings.
//
// Rules:
// - One client per component object, so one kept connection per object (and so per pass: the
//   backend adapter keeps its objects for the pass).
// - Every failure is raised as a Failure with a plain message naming the ERP's host and port:
//   nothing listens there, no answer within the deadline, an answer other than 200 (with the
//   ERP's own reason when it gave one), a reply that is not the ERP's JSON. The passes log it
//   as the failing backend call and go on with the next line.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/net/http_client.h"
#include "platform/variant.h"

namespace qel {

inline constexpr const char* kErpAddressParameter = "Backend ERP address";
inline constexpr const char* kErpBoiPath = "/boi";
inline constexpr const char* kErpIntegrationPath = "/integration";
inline constexpr double kErpCallDeadlineSeconds = 30;

// A value of a call on the wire and back: numbers stay numbers, null stays null, the rest is text.
nlohmann::json erpWireValue(const Variant& value);
Variant erpVariantOf(const nlohmann::json& value);

class ErpHttpClient {
public:
    // address: "http://host:port" (a trailing "/" is dropped); empty means the shop names none,
    // which every call reports.
    explicit ErpHttpClient(std::string address);

    // POSTs the request to address + path; the JSON object of a 200 answer. Raises otherwise.
    nlohmann::json call(const std::string& path, const nlohmann::json& request);

    const std::string& address() const { return address_; }

private:
    std::string address_;
    HttpClient http_;
};

// The ERP address the shop names (trimmed), "" when none.
std::string configuredErpAddress();

}  // namespace qel
