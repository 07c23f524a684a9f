#include "platform/terminal_text.h"

#include <cstdio>

#include "platform/utf8_text.h"

namespace qel {

std::string terminalSafe(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    char hex[8];
    for (size_t k = 0; k < text.size(); ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        if (c == '\t') {
            safe += "\\t";
        } else if (c == '\r') {
            safe += "\\r";
        } else if (c == '\n') {
            safe += "\\n";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            safe += hex;
        } else if (c == 0xC2 && k + 1 < text.size() && static_cast<unsigned char>(text[k + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[k + 1]) <= 0x9F) {
            // A C1 control in UTF-8 (0x9B is a CSI to some terminals).
            std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned char>(text[k + 1]));
            safe += hex;
            ++k;
        } else if (c >= 0x80) {
            // A whole UTF-8 character goes through; a byte that starts none is shown as \xHH, since
            // a lone 0x9B is a CSI to a terminal that reads bytes as Latin-1.
            const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (length > 1 && k + length <= text.size() && isValidUtf8(text.substr(k, length))) {
                safe.append(text.substr(k, length));
                k += length - 1;
            } else {
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                safe += hex;
            }
        } else {
            safe += static_cast<char>(c);
        }
    }
    return safe;
}

}  // namespace qel
