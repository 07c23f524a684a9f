// The URLs the shop may post to for each buying organisation (acknowledgements and order
// requests), kept in <config folder>/partner-urls: one "<business partner id> <URL>" per line,
// managed with `qelorder token allow|disallow`. A partner without an entry has no URL the shop
// posts to: its requisitions are refused with the reason.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

private:
    std::string file_;
};

}  // namespace qel
