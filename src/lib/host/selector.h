// Dravo.Selector: backend integration server (BIS) instances and the rules that choose them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/host/business_object.h"
#include "lib/host/configuration.h"
#include "platform/dictionary.h"
#include "platform/registry.h"
#include "platform/variant.h"

namespace qel {

inline constexpr const char* kSelectorProgId = "Dravo.Selector";

// The backend chosen by a rule: its BIS id and its BackendProperties (asked with
// exists()/item(), keys such as "alignment" and "itemsegmentationmask").
struct BackendSelection {
    int32_t BISID = 0;
    Dictionary BackendProperties;
};

// One BIS instance.
struct BisInstance {
    int32_t BISID = 0;
    std::string BackendType;  // e.g. "kx4 Norda 4", "kx5 Norda 5", "bc Norda BC", "gr Norda GR"
    Dictionary Properties;    // e.g. "componentid" of the "kx" kinds

    // Creates the named business object interface of this instance ("Allocation BOI",
    // "OrderStatus BOI") for a loaded configuration; see lib/host/business_object.h.
    std::shared_ptr<IBusinessObjectInterface> CreateBOI(
        const std::string& name, std::shared_ptr<const LoadedConfiguration> configuration) const;
};

class ISelector : public Component {
public:
    // The rule "BusinessPartner" with the key "BPID" picks the partner's BIS instance.
    // Fails when no entry of the rule matches.
    virtual std::shared_ptr<BackendSelection> SelectBackendByRule(const std::string& rule,
                                                                  const Dictionary& keys) = 0;
    // The entries of a rule: key value (e.g. the BPID as text) -> BIS id.
    virtual Dictionary GetRuleEntries(const std::string& rule) = 0;
    // Fails when there is no such instance.
    virtual std::shared_ptr<BisInstance> SelectBackend(int32_t bisid) = 0;
};

}  // namespace qel
