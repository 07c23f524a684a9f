#include "lib/error_capture.h"

#include <algorithm>

#include "lib/log_order.h"

namespace qel {

namespace {

thread_local std::vector<ErrorCapture*> tCaptures;

}  // namespace

ErrorCapture::ErrorCapture(bool withWarnings) : withWarnings_(withWarnings) {
    tCaptures.push_back(this);
}

ErrorCapture::~ErrorCapture() {
    tCaptures.erase(std::remove(tCaptures.begin(), tCaptures.end(), this), tCaptures.end());
}

void ErrorCapture::record(const std::string& source, const std::string& text, bool warning) {
    if (tCaptures.empty()) return;
    const CapturedError error{source, text, currentLogOrder(), warning};
    for (ErrorCapture* capture : tCaptures)
        if (!warning || capture->withWarnings_) capture->errors_.push_back(error);
}

}  // namespace qel
