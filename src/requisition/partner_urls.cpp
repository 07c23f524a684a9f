/*
 * Keeps, per business partner, the URLs the shop may post to, in a text file of "partner URL"
 * lines. Each read goes to the file anew, so an allow() or disallow() is seen by the next check
 * without restarting. allow() and disallow() rewrite the whole file with mode 0600. postTarget()
 * and refusal() check a URL against the partner's entries through the shared checks, and
 * postTarget() also fills in the target to post to.
 */
#include "requisition/partner_urls.h"

#include <fstream>
#include <sstream>

#include "platform/failure.h"
#include "requisition/access_tokens.h"
#include "requisition/requisition_checks.h"

namespace qel {

PartnerUrls::PartnerUrls(std::string file) : file_(std::move(file)) {}

std::string PartnerUrls::defaultFile() {
    return homeConfigFile("partner-urls");
}

std::vector<std::pair<int32_t, std::string>> PartnerUrls::all() const {
    std::vector<std::pair<int32_t, std::string>> entries;
    std::ifstream in(file_);
    std::string line;
    // A missing file yields no entries, so every partner has an empty list.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int32_t partner = 0;
        std::string url;
        // A line without a leading number and a URL is skipped; anything after the URL on the line
        // is ignored.
        if (fields >> partner >> url) entries.emplace_back(partner, url);
    }
    return entries;
}

std::vector<std::string> PartnerUrls::allowedFor(int32_t partner) const {
    std::vector<std::string> urls;
    for (const auto& [owner, url] : all())
        if (owner == partner) urls.push_back(url);
    return urls;
}

void PartnerUrls::allow(int32_t partner, const std::string& url) {
    // checkAllowEntry returns an empty reason when the URL may be listed.
    if (const std::string why = checkAllowEntry(url); !why.empty())
        raiseFailure(errnum::InvalidCall, "'" + url + "' cannot be allowed: " + why);
    auto entries = all();
    // An identical entry leaves the file unwritten; another spelling of the same URL is added as a
    // separate entry.
    for (const auto& entry : entries)
        if (entry == std::make_pair(partner, url)) return;
    entries.emplace_back(partner, url);
    std::string text;
    for (const auto& [owner, allowed] : entries) text += std::to_string(owner) + " " + allowed + "\n";
    replaceFileContents(file_, text, 0600);
}

bool PartnerUrls::disallow(int32_t partner, const std::string& url) {
    auto entries = all();
    const size_t before = entries.size();
    // Any spelling of the entry's URL removes it ("HTTP://Buyer.example:80/ack" as "http://buyer.example/ack").
    NormalUrl gone;
    // When the given URL does not normalise, only entries written exactly as it is are removed.
    const bool normal = normaliseUrl(url, gone).empty();
    std::erase_if(entries, [&](const std::pair<int32_t, std::string>& entry) {
        if (entry.first != partner) return false;
        if (entry.second == url) return true;
        NormalUrl listed;
        return normal && normaliseUrl(entry.second, listed).empty() && listed.normalText() == gone.normalText();
    });
    // Nothing matched: false, and the file is left untouched.
    if (entries.size() == before) return false;
    std::string text;
    for (const auto& [owner, allowed] : entries) text += std::to_string(owner) + " " + allowed + "\n";
    replaceFileContents(file_, text, 0600);
    return true;
}

std::string PartnerUrls::refusal(int32_t partner, const std::string& url) const {
    return refusal(partner, url, allowedFor(partner));
}

std::string PartnerUrls::refusal(int32_t partner, const std::string& url,
                                 const std::vector<std::string>& allowed) {
    // An empty list is refused with the command that would add an entry, whatever the URL is.
    if (allowed.empty())
        return "business partner " + std::to_string(partner) +
               " has no URL the shop posts to (qelorder token allow --partner " + std::to_string(partner) +
               " URL)";
    return checkAllowedUrl(url, allowed);
}

TargetCheck PartnerUrls::postTarget(int32_t partner, const std::string& url, PostTarget& target,
                                    std::string& reason) const {
    const std::vector<std::string> allowed = allowedFor(partner);
    // With no entries the URL is not checked at all; the test matches this message.
    if (allowed.empty()) {
        reason = "business partner " + std::to_string(partner) + " has no URL the shop posts to";
        return TargetCheck::NotAllowed;
    }
    const TargetCheck verdict = checkPostTarget(url, allowed, target, reason);
    // The partner is named in front of every refusal: "business partner 1: " followed by the
    // check's reason.
    if (verdict != TargetCheck::Allowed) reason = "business partner " + std::to_string(partner) + ": " + reason;
    return verdict;
}

}  // namespace qel
