/*
 * Checks bytes in one pass: each lead byte sets the sequence length and the allowed range of its
 * second byte, and the remaining bytes must lie in 0x80..0xBF. The offset returned is where the
 * first bad sequence starts.
 */
#include "platform/utf8_text.h"

namespace qel {

std::optional<size_t> firstInvalidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t at = 0;
    while (at < size) {
        const unsigned char lead = bytes[at];
        if (lead < 0x80) {
            ++at;
            continue;
        }
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
        // 0xC0 and 0xC1 could only start overlong two-byte forms, so they join stray continuation
        // bytes and 0xF5..0xFF in the else branch.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;   // no overlong forms
            if (lead == 0xED) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;   // no overlong forms
            if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
        } else {
            return at;
        }
        // A truncated tail, as in "ab\xC3", fails at its lead byte.
        if (at + length > size) return at;
        if (bytes[at + 1] < low || bytes[at + 1] > high) return at;
        for (size_t k = 2; k < length; ++k)
            if (bytes[at + k] < 0x80 || bytes[at + k] > 0xBF) return at;
        at += length;
    }
    return std::nullopt;
}

bool isValidUtf8(std::string_view text) {
    return !firstInvalidUtf8(text).has_value();
}

}  // namespace qel
