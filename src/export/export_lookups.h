// ExportLookups: what an export run looks up that cannot change while it runs, asked once per
// run: the backend a partner's orders go to (selection rule, BIS instance and its properties),
// the partners' default addresses, the backend's address codes, sales parameters, partner
// addresses, products, EDI network addresses and the users' common names.
//
// Rules:
// - A miss asks the host component just as an uncached call would (the same guards and log
//   entries). Only answers are kept: a lookup that failed fails again when asked again.
// - One object lives for one Run; nothing is kept from one run to the next.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/host/business_partner.h"
#include "lib/host/product.h"
#include "lib/host/sales_parameter.h"
#include "lib/host/selector.h"
#include "platform/db/recordset.h"
#include "platform/variant.h"

namespace qel {

class ExportLookups {
public:
    struct Backend {
        std::shared_ptr<BackendSelection> selection;
        std::string type;  // "kx4", "kx5", ...: the instance's backend type, three letters, lower case
    };
    // The backend of a partner (BUSINESSPARTNERID as text); raises as the selector does, or
    // with 91 when the selector answers nothing.
    const Backend& backendOf(const std::string& partnerId);
    // INV: the partner's postal address id, otherwise its shipping address id.
    Variant defaultAddressId(int32_t partnerId, const std::string& kind);
    Variant addressCode(int32_t addressId);
    Variant salesParameter(const std::string& name);
    Recordset partnerAddress(const Variant& addressId);
    std::vector<Variant> product(const Variant& productId);

    // Small keyed answers the exports keep themselves (network addresses, common names).
    std::optional<std::string> text(const std::string& kind, const std::string& key) const;
    void keepText(const std::string& kind, const std::string& key, std::string value);

private:
    IBusinessPartner& partners();

    std::shared_ptr<IBusinessPartner> partners_;
    std::shared_ptr<ISalesParameter> parameters_;
    std::shared_ptr<IProduct> products_;
    std::unordered_map<std::string, Backend> backends_;
    std::map<std::pair<int32_t, std::string>, Variant> defaultAddresses_;
    std::unordered_map<int32_t, Variant> addressCodes_;
    std::unordered_map<std::string, Variant> parameterValues_;
    std::unordered_map<std::string, Recordset> partnerAddresses_;
    std::unordered_map<std::string, std::vector<Variant>> productRows_;
    std::unordered_map<std::string, std::string> texts_;
};

}  // namespace qel
