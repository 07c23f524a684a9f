// The one filter every text passes on its way into an export file (EDI records and the XML
// document alike): a value can never end a record or start one of its own.
//
// Rules:
// - CR, LF and every other control character (bytes 0x00-0x1F and 0x7F, the C1 controls
//   U+0080-U+009F written in UTF-8, and the Unicode line and paragraph separators U+2028 and
//   U+2029) become one space each; everything else, invalid UTF-8 included, stays as it is.
// - A text's own line breaks that the format turns into records of their own (the text records
//   HTX, FTX and LTX split at CR) are split by the caller first; each piece then passes here.
#pragma once

#include <string>
#include <string_view>

namespace qel {

std::string exportText(std::string_view text);

}  // namespace qel
