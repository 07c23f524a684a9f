// The two readers of the confirmation file working on its text: the EDI lines and the BizTalk XML
// document. WebOrderConfirmation's ReadFromFile and ReadFromXmlFile read the file and call them.
//
// Rules:
// - EDI lines end at LF, CR LF or a lone CR, so that a file written with any of these line ends
//   gives one pair per line. Line numbers count from 1.
// - path only names the file in the log entries (repeated keys); nothing is read from it.
// - The XML reader raises its failures (a document that does not parse, an element without
//   either child); the EDI reader has none of its own.
#pragma once

#include <string>
#include <string_view>

#include "confirmation/confirmation_map.h"

namespace qel {

ConfirmationMap readConfirmationLines(std::string_view text, const std::string& separator,
                                      const std::string& path);
ConfirmationMap readConfirmationXml(std::string_view text, const std::string& path);

}  // namespace qel
