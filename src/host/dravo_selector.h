// Dravo.Selector on the tables BISINSTANCE(BISID, BACKENDTYPE, NAME), BISPROPERTY(BISID, NAME,
// VALUE) and SELECTORRULE(RULENAME, KEYNAME, KEYVALUE, BISID).
//
// A rule entry matches a key of the caller's dictionary when RULENAME and KEYNAME are equal and
// KEYVALUE equals the key's value as trimmed text. The BackendProperties of a selection are the
// chosen instance's properties.
#pragma once

#include "lib/host/selector.h"

namespace qel {

class DravoSelector : public ISelector {
public:
    std::shared_ptr<BackendSelection> SelectBackendByRule(const std::string& rule,
                                                          const Dictionary& keys) override;
    Dictionary GetRuleEntries(const std::string& rule) override;
    std::shared_ptr<BisInstance> SelectBackend(int32_t bisid) override;
};

}  // namespace qel
