#include "platform/secret_text.h"

#include <string.h>

namespace qel {

void wipeText(std::string& text) {
    // The whole buffer, terminating zero included; a short string lives inside the object itself.
    ::explicit_bzero(text.data(), text.capacity() + 1);
    text.clear();
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        wipeText(text_);
        // A moved string hands over its heap buffer; a short one is copied and wiped below.
        text_ = std::move(other.text_);
        wipeText(other.text_);
    }
    return *this;
}

}  // namespace qel
