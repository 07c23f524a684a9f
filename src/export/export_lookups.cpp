/*
 * Caches host-component answers for the length of one export run. Each lookup first checks its own
 * map. On a miss it asks the component, which is created only on first need, then stores the
 * answer. A component that raises does so before anything is stored, so a failed lookup is asked
 * again next time. Recordsets are cloned on the way in and on the way out, so a caller that moves
 * through or changes its copy never disturbs the cached one.
 */
#include "export/export_lookups.h"

#include "lib/sales.h"
#include "platform/dictionary.h"

namespace qel {

namespace {

// A key for ids that arrive as numbers or as their text.
std::string idKey(const Variant& id) {
    // Null and empty ids get their own marker keys. A numeric id and its text share a key: 12 and
    // "12" both map to "12".
    return id.isNull() ? std::string("\x01null") : id.isEmpty() ? std::string("\x01empty") : id.toText();
}

}  // namespace

const ExportLookups::Backend& ExportLookups::backendOf(const std::string& partnerId) {
    // Returns a reference into the map; references to unordered_map elements stay valid when later
    // inserts rehash it.
    if (const auto found = backends_.find(partnerId); found != backends_.end()) return found->second;
    auto selector = Sls_GetComponent<ISelector>(kSelectorProgId);
    Dictionary keys;
    keys.add("BPID", Variant(partnerId));
    std::shared_ptr<BackendSelection> selection = selector->SelectBackendByRule("BusinessPartner", keys);
    // Raises before anything is cached, so the next call for this partner asks the selector again.
    if (!selection) raiseFailure(errnum::ObjectRequired, "No backend selected for the business partner");
    std::shared_ptr<BisInstance> bis = selector->SelectBackend(selection->BISID);
    if (!bis) raiseFailure(errnum::ObjectRequired, "No BIS instance " + std::to_string(selection->BISID));
    // The type is the first three characters, lower-cased and trimmed. Example: "KX5 Server" gives
    // "kx5", and "KX" gives "kx".
    Backend backend{std::move(selection), trim(toLower(bis->BackendType.substr(0, 3)))};
    return backends_.emplace(partnerId, std::move(backend)).first->second;
}

IBusinessPartner& ExportLookups::partners() {
    if (!partners_) partners_ = Sls_GetComponent<IBusinessPartner>(kBusinessPartnerProgId);
    return *partners_;
}

Variant ExportLookups::defaultAddressId(int32_t partnerId, const std::string& kind) {
    // Any kind other than "INV" is keyed and answered as "DEL", so "DEL" and an unknown kind share
    // one entry.
    const bool postal = kind == "INV";
    const auto key = std::make_pair(partnerId, std::string(postal ? "INV" : "DEL"));
    if (const auto found = defaultAddresses_.find(key); found != defaultAddresses_.end())
        return found->second;
    IBusinessPartner& partner = partners();
    Variant id = postal ? partner.GetPostalAddressID(partnerId) : partner.GetShippingAddressID(partnerId);
    defaultAddresses_.emplace(key, id);
    return id;
}

Variant ExportLookups::addressCode(int32_t addressId) {
    if (const auto found = addressCodes_.find(addressId); found != addressCodes_.end()) return found->second;
    // Cached by address id; only an answer that came back is stored.
    Variant code = partners().GetBISAddressCodeFromAddressID(Variant(addressId));
    addressCodes_.emplace(addressId, code);
    return code;
}

Variant ExportLookups::salesParameter(const std::string& name) {
    if (const auto found = parameterValues_.find(name); found != parameterValues_.end()) return found->second;
    if (!parameters_) parameters_ = Sls_GetComponent<ISalesParameter>(kSalesParameterProgId);
    Variant value = parameters_->GetParameterValue(name);
    parameterValues_.emplace(name, value);
    return value;
}

Recordset ExportLookups::partnerAddress(const Variant& addressId) {
    const std::string key = idKey(addressId);
    if (const auto found = partnerAddresses_.find(key); found != partnerAddresses_.end()) {
        // A clone, so the caller's cursor and edits stay off the cached recordset.
        return found->second.clone();
    }
    Recordset address = partners().GetAddress(addressId);
    // The cache keeps a clone and the caller gets the recordset as fetched.
    partnerAddresses_.emplace(key, address.clone());
    return address;
}

std::vector<Variant> ExportLookups::product(const Variant& productId) {
    const std::string key = idKey(productId);
    // The row is returned as a copy of the cached vector.
    if (const auto found = productRows_.find(key); found != productRows_.end()) return found->second;
    if (!products_) products_ = Sls_GetComponent<IProduct>(kProductProgId);
    std::vector<Variant> row = products_->GetProduct(productId);
    productRows_.emplace(key, row);
    return row;
}

std::optional<std::string> ExportLookups::text(const std::string& kind, const std::string& key) const {
    // The kind and the key are joined by a newline into one map key.
    const auto found = texts_.find(kind + '\n' + key);
    if (found == texts_.end()) return std::nullopt;
    return found->second;
}

void ExportLookups::keepText(const std::string& kind, const std::string& key, std::string value) {
    // A later value for the same kind and key replaces the earlier one.
    texts_[kind + '\n' + key] = std::move(value);
}

}  // namespace qel
