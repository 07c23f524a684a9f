#include "platform/terminal_text.h"

#include <cstdio>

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
        } else {
            safe += static_cast<char>(c);
        }
    }
    return safe;
}

}  // namespace qel
