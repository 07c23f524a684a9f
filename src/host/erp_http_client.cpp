/*
 * Carries the shop's calls to the backend ERP as JSON POSTs, and converts values between Variant
 * and JSON. call is the single path every request takes. It checks the address, sends with a
 * deadline on a kept connection, and turns every outcome other than a 200 JSON object into a
 * raised Failure. configuredErpAddress reads the address from the shop's sales parameter, and the
 * components pass it to the constructor.
 */
#include "host/erp_http_client.h"

#include "lib/host/sales_parameter.h"
#include "lib/sales.h"
#include "platform/failure.h"

namespace qel {

nlohmann::json erpWireValue(const Variant& value) {
    switch (value.type()) {
        case Variant::Type::Empty:
        case Variant::Type::Null:
            return nullptr;
        // Booleans leave as integers from toInt64, so the ERP never receives JSON true or false.
        case Variant::Type::Boolean:
        case Variant::Type::Integer:
            return value.toInt64();
        case Variant::Type::Double:
            return value.toDouble();
        // Every other Variant type is sent as its text.
        default:
            return value.toText();
    }
}

Variant erpVariantOf(const nlohmann::json& value) {
    if (value.is_null()) return Variant::null();
    // Integers are tested before other numbers, so 3 stays an integer while 3.5 becomes a double.
    if (value.is_number_integer()) return Variant(value.get<int64_t>());
    if (value.is_number()) return Variant(value.get<double>());
    if (value.is_string()) return Variant(value.get<std::string>());
    // JSON booleans come back as 1 or 0, and arrays and objects raise TypeMismatch.
    if (value.is_boolean()) return Variant(value.get<bool>() ? int64_t{1} : int64_t{0});
    raiseFailure(errnum::TypeMismatch, "A value of the backend ERP's reply is neither text, number nor null");
}

ErpHttpClient::ErpHttpClient(std::string address) : address_(std::move(address)) {
    while (!address_.empty() && address_.back() == '/') address_.pop_back();
}

nlohmann::json ErpHttpClient::call(const std::string& path, const nlohmann::json& request) {
    // An empty address is reported only when a call is made, so constructing a client never fails.
    if (address_.empty())
        raiseFailure(errnum::InvalidCall, std::string("The shop names no backend ERP (sales parameter \"") +
                                              kErpAddressParameter + "\")");
    const std::string where = hostAndPortOf(address_);
    HttpRequest http;
    http.url = address_ + path;
    http.method = "POST";
    http.body = request.dump();
    http.headers["Content-Type"] = "application/json";
    http.deadlineSeconds = kErpCallDeadlineSeconds;
    // The ERP answers a call asked twice as before (a line allocated, a step already taken), so a
    // call may travel on the kept connection.
    http.reuseConnection = true;
    const HttpResponse response = http_.send(http);
    if (!response.answered())
        raiseFailure(errnum::Unspecified, "The backend ERP at " + where + " cannot be reached: " +
                                              response.failureText);
    // The body is parsed without exceptions: a body that is not JSON becomes a discarded value,
    // which the checks below turn into a raised Failure.
    nlohmann::json reply = nlohmann::json::parse(response.body, nullptr, false);
    const bool object = !reply.is_discarded() && reply.is_object();
    if (response.status != 200) {
        // The ERP's own reason is used only when "error" is text. A missing or non-integer
        // "number" falls back to Unspecified.
        if (object && reply.contains("error") && reply["error"].is_string()) {
            const int32_t number = reply.contains("number") && reply["number"].is_number_integer()
                                       ? reply["number"].get<int32_t>()
                                       : errnum::Unspecified;
            raiseFailure(number, reply["error"].get<std::string>());
        }
        raiseFailure(errnum::Unspecified,
                     "The backend ERP at " + where + " answered HTTP " + std::to_string(response.status));
    }
    if (!object)
        raiseFailure(errnum::Unspecified, "The backend ERP at " + where + " answered with a reply that is not JSON");
    return reply;
}

std::string configuredErpAddress() {
    const Variant value =
        Sls_GetComponent<ISalesParameter>(kSalesParameterProgId)->GetParameterValue(kErpAddressParameter);
    // Null, empty and whitespace-only values all give "", which call later reports as no address
    // named.
    return value.isNull() || value.isEmpty() ? std::string() : trim(value.toText());
}

}  // namespace qel
