// Text that must not outlive its use in memory: card numbers on their way to the payment gateway.
// A core dump or a swapped-out page taken after the payment holds none of it.
//
// Rules:
// - wipeText() overwrites the whole buffer of a string (its capacity, not only its size) in a way
//   the compiler cannot leave out, then empties it.
// - SecretText owns one such string and wipes it when it goes; it can be moved but not copied.
//   Build the text in place (reserve first): every reallocation of a growing string leaves the
//   old buffer behind unwiped.
// - libcurl keeps copies of a request body in buffers of its own: every buffer it frees is wiped
//   first (platform/curl_global.h).
#pragma once

#include <string>

namespace qel {

void wipeText(std::string& text);

class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.text_.clear(); }
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { wipeText(text_); }

    const std::string& text() const { return text_; }
    std::string& text() { return text_; }

private:
    std::string text_;
};

// Reads a whole file that holds a secret (an order form with a card number) straight into
// `into`, through no buffer of the stream library; false (errno set) when it cannot be read.
bool readSecretFile(const std::string& path, SecretText& into);

}  // namespace qel
