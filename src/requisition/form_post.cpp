// The HTML form post to buying organisations: one field holding the URL-encoded document.
#include "requisition/form_post.h"

#include <algorithm>

#include "lib/guard.h"
#include "requisition/purvex_errors.h"

namespace qel {

std::string FormPoster::UrlEncode(const std::string& text) {
    std::string encoded;
    guardRaise(
        "QelOrderProcess.Purvex.UrlEncode()",
        [&] {
            // The percent sign goes first, so the escapes added later are not encoded again.
            // "+" is encoded too: every form decoder reads a bare "+" as a blank.
            encoded = replaceAll(text, "%", "%25");
            encoded = replaceAll(encoded, "&", "%26");
            encoded = replaceAll(encoded, " ", "%20");
            encoded = replaceAll(encoded, "=", "%3D");
            encoded = replaceAll(encoded, "?", "%3F");
            encoded = replaceAll(encoded, "+", "%2B");
        },
        [&]() -> Info { return "Error encoding url: " + text; });
    return encoded;
}

void FormPoster::mInetControl_StateChanged(int16_t state) {
    if (state == inetstate::Error) postFailed_ = true;
}

void FormPoster::InetHttpFormPost(const std::string& data, const std::string& fieldName,
                                  const PostTarget& target, int32_t& secondsTimeOut) {
    const std::string url = target.url.normalText();
    guardRaise(
        "QelOrderProcess.Purvex.InetHttpFormPost()",
        [&] {
            // A new client for every post; it is gone again when the post ends, however it ends.
            struct Release {
                std::unique_ptr<HttpClient>& client;
                ~Release() { client.reset(); }
            } release{mInetControl};
            if (!mInetControl) {
                mInetControl = std::make_unique<HttpClient>();
                ++postCount_;
            }
            postFailed_ = false;
            const std::string body = fieldName + "=" + UrlEncode(data);
            // A time-out of 0 still gives the transfer its first moment, as a poll would.
            const double deadline = std::max(secondsTimeOut, 0) == 0 ? 0.001 : secondsTimeOut;
            // Only the status of a buyer's answer counts; an answer beyond 64 KB ends the post.
            const HttpResponse response = mInetControl->postForm(url, body, deadline, 64 * 1024, false, target.addresses);
            if (response.failure == HttpFailure::Timeout)
                raiseFailure(purvexInetHttpFormPostFailure, "Server timeout");
            if (!response.answered()) mInetControl_StateChanged(inetstate::Error);
            if (postFailed_) raiseFailure(purvexInetHttpFormPostFailure, response.failureText);
            // The buying organisation answered, but refused the document.
            if (!response.isSuccess()) raiseFailure(purvexInetHttpFormPostFailure, response.problem());
            mInetControl_StateChanged(inetstate::ResponseCompleted);
        },
        [&]() -> Info { return "xml: " + data + " HTTP address: " + url; });
}

}  // namespace qel
