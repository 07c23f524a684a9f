// The HTML form post to buying organisations: one field ("XMLINPUT") holding the URL-encoded
// document, over the platform HTTP client, a new client per post, with a deadline in seconds.
// Answers outside 2xx count as failed posts. One poster serves one post at a time. It posts only
// to a checked target (PartnerUrls::postTarget): the URL in normal form, connected to the
// addresses that were checked and to no other.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/http_client.h"
#include "requisition/requisition_checks.h"

namespace qel {

class FormPoster {
public:
    // Raises purvexInetHttpFormPostFailure when the post fails, times out or is refused.
    void InetHttpFormPost(const std::string& data, const std::string& fieldName, const PostTarget& target,
                          int32_t& secondsTimeOut);

private:
    friend class FormPosterAccess;  // tests of the form post and the encoding

    std::string UrlEncode(const std::string& text);
    // The transfer's state changes: 11 (the error state) marks the post as failed.
    void mInetControl_StateChanged(int16_t state);

    std::unique_ptr<HttpClient> mInetControl;  // exists only during a post
    bool postFailed_ = false;
    int postCount_ = 0;  // clients created so far (one per post)
};

// The state numbers of a transfer as the form post reports them.
namespace inetstate {
inline constexpr int16_t ResponseCompleted = 12;
inline constexpr int16_t Error = 11;
}  // namespace inetstate

}  // namespace qel
