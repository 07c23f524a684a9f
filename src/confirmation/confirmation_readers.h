// The two readers of the confirmation file: the EDI lines and the BizTalk XML document, on a
// file (the import's readers, which log a failure and raise it again) or on a text in memory.
//
// Rules:
// - EDI lines end at LF, CR LF or a lone CR, so that a file written with any of these line ends
//   gives one pair per line. Line numbers count from 1.
// - path only names the file in the log entries (repeated keys); the text readers read nothing
//   from it.
// - What gives no pair is rejected into the map with its source and cause, never dropped: an EDI
//   line without the separator, with a blank web order number or longer than 65,536 bytes (empty
//   lines are skipped); a SalesOrder element without WebOrderId or SalesOrderNr or with an empty
//   WebOrderId; a repeated web order number (the first pair wins).
// - The XML reader raises only for a document that does not parse (the file then stays); the EDI
//   reader has no failures of its own.
// - A file is read in chunks and its XML document element by element, so that memory stays
//   small however large the file: the pairs of a file keep their source texts in the file (read
//   back when needed). An XML document the element stream cannot follow is read as a whole, with
//   the same results; readConfirmationXmlDocument is that whole-document reader.
#pragma once

#include <string>
#include <string_view>

#include "confirmation/confirmation_map.h"

namespace qel {

// The import's readers of a file: readConfirmationLinesFromFile and readConfirmationXmlFromFile
// with their failures logged and raised again ("WebOrderConfirmation.ReadFromFile",
// "WebOrderConfirmation.ReadFromXmlFile()").
ConfirmationMap readConfirmationEdiFile(const std::string& path, const std::string& separator);
ConfirmationMap readConfirmationXmlFile(const std::string& path);

ConfirmationMap readConfirmationLines(std::string_view text, const std::string& separator,
                                      const std::string& path);
ConfirmationMap readConfirmationLinesFromFile(const std::string& file, const std::string& separator);

// chunkSize: the stream's read size (small sizes test the window's edges).
ConfirmationMap readConfirmationXml(std::string_view text, const std::string& path,
                                    size_t chunkSize = size_t{1} << 16);
ConfirmationMap readConfirmationXmlFromFile(const std::string& file);
ConfirmationMap readConfirmationXmlDocument(std::string_view text, const std::string& path);

// Why a waiting confirmation file cannot be imported, in one line ("" when it can): a file that
// cannot be opened, an XML document that does not parse. Reads the file only: nothing is logged
// and the database is not asked.
std::string confirmationFileProblem(const std::string& file, bool xml);

}  // namespace qel
