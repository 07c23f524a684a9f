#include "lib/error_capture.h"

#include <algorithm>

#include "lib/log_order.h"

namespace qel {

namespace {

thread_local std::vector<ErrorCapture*> tCaptures;

}  // namespace

ErrorCapture::ErrorCapture() {
    tCaptures.push_back(this);
}

ErrorCapture::~ErrorCapture() {
    tCaptures.erase(std::remove(tCaptures.begin(), tCaptures.end(), this), tCaptures.end());
}

void ErrorCapture::record(const std::string& source, const std::string& text) {
    if (tCaptures.empty()) return;
    const CapturedError error{source, text, currentLogOrder()};
    for (ErrorCapture* capture : tCaptures) capture->errors_.push_back(error);
}

}  // namespace qel
