// Text from the shop's data (requisitions, confirmation files, the log) on its way to a terminal.
// Stored data may hold control characters (an ESC sequence in a requisition field, a line end in a
// part number); printed raw they would move the cursor, recolour or retitle the terminal, or fake
// lines of output. Every command prints such values through terminalSafe().
#pragma once

#include <string>
#include <string_view>

namespace qel {

// The text with every control character shown escaped: \t \r \n as such, other C0 characters
// and DEL as \xHH, the C1 characters (U+0080..U+009F) as \u00HH, a byte that is not part of a
// well-formed UTF-8 character as \xHH. A backslash stays as it is.
std::string terminalSafe(std::string_view text);

}  // namespace qel
