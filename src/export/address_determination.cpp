// Address determination: whether the backend needs nothing, its own address code, or the full
// address of an order or line address, and the address records built from that answer.
#include "export/export_lookups.h"
#include "export/export_text.h"
#include "export/order_batch.h"
#include "export/edi_message.h"
#include "lib/guard.h"
#include "lib/host/business_partner.h"
#include "lib/host/order.h"
#include "lib/sales.h"

namespace qel {

namespace {

// The backend's own code of an address, shortened the way each backend kind keeps it.
std::string reduceAddressCode(const std::string& code, const std::string& backendType) {
    // For kx4, a code of four or fewer characters is kept whole before taking three, so "ABCDEFG"
    // gives "DEF" and "AB" stays "AB".
    if (backendType == "kx4") {
        // The first three of the last four characters.
        const std::string lastFour = code.size() > 4 ? code.substr(code.size() - 4) : code;
        return lastFour.substr(0, 3);
    }
    // substr with a count past the end just stops at the end, so codes of nine or fewer characters
    // come back unchanged.
    if (backendType == "kx5") return code.substr(0, 9);
    return code;
}

}  // namespace

// Returns Code when the backend keeps a usable code for the address, otherwise Default when
// addressId is the partner's default of that type, otherwise FullAddress, so a code wins over
// being the default; result stays Failed unless the guarded block reaches its last step. An
// addressType of "INV" is checked against the postal default and any other type against the
// shipping default. addressCode is written only for kx4 and kx5 backends; for any other it keeps
// the value passed in.
int32_t EdiMessageBuilder::DetermineAddressInfo(int32_t partnerId, int32_t addressId,
                                                const std::string& addressType, std::string& addressCode,
                                                const Variant& backendTypeField) {
    int32_t result = addressinfo::Failed;
    guardLog("QelOrderProcess.WebOrderExport.DetermineAddressInfo", [&] {
        // Within a run the answers come from the run's lookups; called by the shop, from the
        // partner component.
        std::shared_ptr<IBusinessPartner> partner;
        // The component is fetched only without lookups, because only that path calls it below.
        if (!lookups_) partner = Sls_GetComponent<IBusinessPartner>(kBusinessPartnerProgId);
        const Variant defaultId = lookups_ ? lookups_->defaultAddressId(partnerId, addressType)
                                  : addressType == "INV" ? partner->GetPostalAddressID(partnerId)
                                                            : partner->GetShippingAddressID(partnerId);
        // A partner without a default address of that kind has no address that is the default.
        const bool isDefault = HasValue(defaultId) && defaultId.toInt32() == addressId;

        const std::string backendType = textOrEmpty(backendTypeField);
        const Variant backendCode = lookups_ ? lookups_->addressCode(addressId)
                                             : partner->GetBISAddressCodeFromAddressID(Variant(addressId));
        const std::string code =
            reduceAddressCode(backendCode.isNull() ? std::string() : backendCode.toText(), backendType);

        bool hasCode = false;
        if (backendType == "kx4") {
            // For kx4 a reduced code of "000" counts as no code, as does a blank one.
            hasCode = !trim(code).empty() && code != "000";
            addressCode = hasCode ? code : std::string();
        } else if (backendType == "kx5") {
            hasCode = !trim(code).empty();
            addressCode = hasCode ? code : std::string();
        }
        // Backends other than kx4 and kx5 never set hasCode, so they only ever get Default or
        // FullAddress.
        result = hasCode ? addressinfo::Code : isDefault ? addressinfo::Default : addressinfo::FullAddress;
    });
    return result;
}

// Builds the header address record: kx4 always starts with HDA (delivery) or HPA (other kinds) and
// passes the kind on; kx5 with a code uses the same tag but leaves the kind field empty; kx5 with
// a full address starts with HAD. In every other case there is no prefix and the record starts
// with the kind field from GetAddress.
std::string EdiMessageBuilder::GetOrderAddress(const OrderForm& form, const std::string& addressKind,
                                            const Variant& addressId, int32_t result, const std::string& code,
                                            const std::string& backendType) {
    std::string record;
    guardRecord("WebOrderExport.GetOrderAddress", [&] {
        const std::string& f = fieldSeparator_;
        const std::string orderId = fieldText(form.header, "ORDERID");
        const std::string tag = addressKind == "DEL" ? "HDA" : "HPA";
        std::string prefix;
        std::string kindPassed = addressKind;
        if (backendType == "kx4") {
            prefix = tag + f + orderId + f;
        } else if (backendType == "kx5" && result == addressinfo::Code) {
            prefix = tag + f + orderId + f;
            kindPassed.clear();
        } else if (backendType == "kx5" && result == addressinfo::FullAddress) {
            prefix = "HAD" + f + orderId + f;
        }
        record = prefix + GetAddress(kindPassed, addressId, orderId, result, code);
    });
    return record;
}

// A line address is always passed on as a delivery address, and its record carries the order id
// and line number ahead of the address part.
std::string EdiMessageBuilder::GetLineAddress(const Recordset& line, int32_t result, const std::string& code) {
    std::string record;
    guardRecord("WebOrderExport.GetLineAddress", [&] {
        const std::string& f = fieldSeparator_;
        const std::string orderId = fieldText(line, "ORDERID");
        record = "LAD" + f + orderId + f + fieldText(line, "LINENR") + f +
                 GetAddress("DEL", line.field("ADDRESSID"), orderId, result, code);
    });
    return record;
}

std::string EdiMessageBuilder::GetAddress(const std::string& addressKind, const Variant& addressId,
                                       const std::string& orderId, int32_t result, const std::string& code) {
    std::string part;
    guardRecord("WebOrderExport.GetAddress", [&] {
        // The batch is used only when it already holds this order; otherwise the order component
        // is asked for the address.
        const Recordset address =
            batch_ != nullptr && batch_->has(orderId)
                ? batch_->address(orderId, addressId)
                : Sls_GetComponent<IOrder>(kOrderProgId)->GetOrderAddress(addressId, orderId);
        if (address.isEmpty()) {
            // While a line is being exported (currentLineNumber_ nonzero) the line-address failure
            // is raised before the header-address one.
            if (currentLineNumber_ != 0) {
                raiseFailure(exporterr::MissingLineAddress, exporterr::MissingLineAddressText);
            }
            raiseFailure(exporterr::MissingHeaderAddress, exporterr::MissingHeaderAddressText);
        }
        const std::string& f = fieldSeparator_;
        // With separator "|", kind "DEL" and code " A1 ", this gives "DEL|" then the exported "A1"
        // then "|".
        if (result == addressinfo::Code) {
            part = addressKind + f + exportText(trim(code)) + f;
        } else if (result == addressinfo::FullAddress) {
            // The two empty fields after the kind sit where a code would go, and only the zip code
            // is uppercased.
            part = addressKind + f + f + f + encodedField(address, "NAME1") + f +
                   encodedField(address, "NAME2") + f + encodedField(address, "STREET1") + f +
                   encodedField(address, "STREET2") + f + encodedField(address, "CITY1") + f +
                   encodedField(address, "CITY2") + f + toUpper(encodedField(address, "ZIPCODE")) + f +
                   encodedField(address, "STATEPROVINCE") + f + encodedField(address, "COUNTRYCODE") + f +
                   encodedField(address, "PHONE") + f + encodedField(address, "FAX");
        } else {
            // Default, and any other result value, writes just the kind and one separator.
            part = addressKind + f;
        }
    });
    return part;
}

}  // namespace qel
