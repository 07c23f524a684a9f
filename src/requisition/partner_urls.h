// The URLs the shop may post to for each buying organisation (acknowledgements and order
// requests), kept in <config folder>/partner-urls: one "<business partner id> <URL>" per line,
// managed with `qelorder token allow|disallow`. A partner without an entry has no URL the shop
// posts to: its requisitions are refused with the reason. The list is asked at intake and again
// before every post (postTarget), so a URL taken before its entry went is not posted to.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "requisition/requisition_checks.h"

namespace qel {

class PartnerUrls {
public:
    explicit PartnerUrls(std::string file);
    static std::string defaultFile();

    std::vector<std::string> allowedFor(int32_t partner) const;
    std::vector<std::pair<int32_t, std::string>> all() const;
    void allow(int32_t partner, const std::string& url);
    bool disallow(int32_t partner, const std::string& url);
    // "" when the shop may post to url for the partner, else the reason.
    std::string refusal(int32_t partner, const std::string& url) const;
    // The same against the partner's allowed URLs read before (allowedFor).
    static std::string refusal(int32_t partner, const std::string& url,
                               const std::vector<std::string>& allowed);
    // The check before a post (checkPostTarget in requisition_checks.h) against the partner's
    // list as it stands now; `reason` names the partner and the host, never the whole URL.
    TargetCheck postTarget(int32_t partner, const std::string& url, PostTarget& target, std::string& reason) const;

private:
    std::string file_;
};

}  // namespace qel
