#include "export/export_text.h"

namespace qel {

namespace {

// The length of the control character at text[at] (1 to 3 bytes), or 0 when there is none.
size_t controlAt(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned char first = byte(at);
    if (first < 0x20 || first == 0x7F) return 1;
    // C1 controls: C2 80 .. C2 9F.
    if (first == 0xC2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F) return 2;
    // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR: E2 80 A8 / E2 80 A9.
    if (first == 0xE2 && byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9)) return 3;
    return 0;
}

}  // namespace

std::string exportText(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        if (const size_t length = controlAt(text, at); length != 0) {
            clean += ' ';
            at += length;
        } else {
            clean += text[at++];
        }
    }
    return clean;
}

}  // namespace qel
