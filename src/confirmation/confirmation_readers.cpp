// The two readers of the confirmation file: EDI lines and the BizTalk XML document.
#include "confirmation/confirmation_readers.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "lib/error_handling.h"
#include "lib/guard.h"
#include "platform/failure.h"
#include "platform/files/text_file.h"
#include "platform/files/xml_document.h"
#include "platform/files/xml_element_stream.h"

namespace qel {

namespace {

using ReadBytes = XmlElementStream::ReadBytes;

constexpr const char* kSalesOrderPath = "BizTalk/Body/QelOrderConfirmation/SalesOrder";
// No confirmation line is anywhere near this long (an order number, a separator and a sales order
// number); a longer one is kept aside whole without being held in memory.
constexpr size_t kMaxLineSize = 65536;

// Letter case folded as the shop's single-byte text comparison does: ASCII and Latin-1 letters.
unsigned char foldCase(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + ('a' - 'A'));
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 0x20);
    return c;
}

// Position of the first occurrence of needle in text, letter case ignored.
std::optional<size_t> findIgnoringCase(std::string_view text, const std::string& needle) {
    if (needle.empty() || needle.size() > text.size()) return std::nullopt;
    if (needle.size() == 1 &&
        foldCase(static_cast<unsigned char>(needle[0])) == static_cast<unsigned char>(needle[0]) &&
        !(needle[0] >= 'a' && needle[0] <= 'z') && static_cast<unsigned char>(needle[0]) < 0xC0) {
        // A separator without letter case (the usual ',' or ';').
        const size_t at = text.find(needle[0]);
        return at == std::string_view::npos ? std::nullopt : std::optional<size_t>(at);
    }
    for (size_t at = 0; at + needle.size() <= text.size(); ++at) {
        size_t matched = 0;
        while (matched < needle.size() && foldCase(static_cast<unsigned char>(text[at + matched])) ==
                                              foldCase(static_cast<unsigned char>(needle[matched])))
            ++matched;
        if (matched == needle.size()) return at;
    }
    return std::nullopt;
}

// Calls onLine(number, line, offset, length) for each line of the input, its line end taken off;
// lines end at LF, CR LF or a lone CR. The input is read in chunks. A line longer than
// kMaxLineSize is given cut off after kMaxLineSize + 1 bytes, with its full length, so that one
// endless line cannot fill the memory.
template <class OnLine>
void forEachLine(const ReadBytes& read, OnLine&& onLine) {
    std::vector<char> chunk(size_t{1} << 16);
    std::string pending;  // a line whose end is not read yet (its first kMaxLineSize + 1 bytes)
    uint64_t pendingOffset = 0;
    size_t pendingLength = 0;  // the whole length of the pending line
    uint64_t offset = 0;       // of chunk[0]
    bool skipLf = false;       // the last chunk ended with CR
    size_t number = 0;
    const auto hold = [&](std::string_view piece) {
        if (pendingLength == 0) pending.clear();
        pendingLength += piece.size();
        if (pending.size() <= kMaxLineSize)
            pending.append(piece.substr(0, std::min(piece.size(), kMaxLineSize + 1 - pending.size())));
    };
    for (size_t got; (got = read(chunk.data(), chunk.size())) > 0; offset += got) {
        const std::string_view data(chunk.data(), got);
        size_t from = 0;
        if (skipLf && data[0] == '\n') from = 1;
        skipLf = false;
        while (from < data.size()) {
            const size_t end = data.find_first_of("\r\n", from);
            if (end == std::string_view::npos) {
                if (pendingLength == 0) pendingOffset = offset + from;
                hold(data.substr(from));
                break;
            }
            std::string_view line = data.substr(from, end - from);
            uint64_t lineOffset = offset + from;
            size_t lineLength = line.size();
            if (pendingLength != 0) {
                hold(line);
                line = pending;
                lineOffset = pendingOffset;
                lineLength = pendingLength;
            }
            onLine(++number, line, lineOffset, lineLength);
            pendingLength = 0;
            from = end + 1;
            if (data[end] == '\r') {
                if (from == data.size())
                    skipLf = true;
                else if (data[from] == '\n')
                    ++from;
            }
        }
    }
    if (pendingLength != 0) onLine(++number, std::string_view(pending), pendingOffset, pendingLength);
}

bool blank(std::string_view text) {
    return text.find_first_not_of(" \t") == std::string_view::npos;
}

// keptInFile: the source texts stay in the file (read back through the map's source reader).
ConfirmationMap readLines(const ReadBytes& read, const std::string& separator, const std::string& path,
                          bool keptInFile, size_t sizeHint) {
    ConfirmationMap confirmations;
    // Room for the pairs of a file of short lines, so that the map is not copied as it grows.
    confirmations.reserve(std::min<size_t>(sizeHint / 16, size_t{1} << 18));
    forEachLine(read, [&](size_t number, std::string_view line, uint64_t offset, size_t length) {
        const auto reject = [&](std::string reason) {
            if (keptInFile)
                confirmations.rejectKeptInFile(number, offset, length, std::move(reason));
            else
                confirmations.reject(ConfirmationSource{number, std::string(line)}, std::move(reason));
        };
        if (length > kMaxLineSize) {
            reject("the line is " + std::to_string(length) + " bytes long, more than " +
                   std::to_string(kMaxLineSize));
            return;
        }
        std::optional<size_t> at = findIgnoringCase(line, separator);
        if (!at) {
            // An empty line separates nothing and holds nothing to keep.
            if (!blank(line)) reject("the line has no separator '" + separator.substr(0, 1) + "'");
            return;
        }
        const std::string_view key = line.substr(0, *at);
        if (blank(key)) {
            reject("the line has no web order number before the separator");
            return;
        }
        // Only the separator's first character is taken out: a longer separator's other
        // characters start the item.
        const std::string_view item = line.substr(*at + 1);
        const bool added = keptInFile
                               ? confirmations.addKeptInFile(key, item, number, offset, line.size())
                               : confirmations.add(key, item, ConfirmationSource{number, std::string(line)});
        if (!added) {
            LogError("ReadFromFile", "Sales Order '" + trim(key) +
                                         "' has multiple occurences in the order acknowledgement file: " +
                                         trim(path) + ". Backend order '" + trim(item) + "' is omitted.");
            reject("order '" + trim(key) + "' is confirmed by an earlier line of the file");
        }
    });
    return confirmations;
}

// Counts line ends (LF, CR LF, lone CR) while walking forward through a text.
class LineCounter {
public:
    explicit LineCounter(std::string_view text) : text_(text) {}
    // The 1-based line of the byte at offset; offsets must not go backwards.
    size_t lineAt(size_t offset) {
        if (offset > text_.size()) offset = text_.size();
        for (; at_ < offset; ++at_) {
            const char c = text_[at_];
            if (c == '\n' || (c == '\r' && (at_ + 1 >= text_.size() || text_[at_ + 1] != '\n'))) ++line_;
        }
        return line_;
    }

private:
    std::string_view text_;
    size_t at_ = 0;
    size_t line_ = 1;
};

// Why a SalesOrder element gives no pair; "" when it does.
std::string elementRejection(size_t position, const std::optional<std::string>& key,
                             const std::optional<std::string>& item) {
    const std::string element = "SalesOrder element " + std::to_string(position);
    if (!key) return element + " has no WebOrderId";
    if (!item) return element + " has no SalesOrderNr";
    if (blank(*key)) return element + " has an empty WebOrderId";
    return {};
}

std::string repeatedElement(size_t position, const std::string& key) {
    return "SalesOrder element " + std::to_string(position) + ": order '" + trim(key) +
           "' is confirmed by an earlier element of the file";
}

void logRepeatedKey(const std::string& key, const std::string& item, const std::string& path) {
    LogError("ReadFromFile", "Sales Order '" + trim(key) +
                                 "' is already part of the order acknowledgement file: " + trim(path) +
                                 ". Backend order '" + trim(item) + "' is omitted.");
}

// The element's child of that name, as the XPath "child" step finds it: the first child element.
std::optional<std::string> childText(const XmlNode& salesOrder, const char* child) {
    const pugi::xml_node found = salesOrder.raw().child(child);
    if (!found) return std::nullopt;
    return XmlNode(found).text();
}

// The confirmations of an XML document read element by element, or nothing when the stream
// cannot follow the document (it must then be read as a whole). keptInFile: the source texts
// stay in the input (read back through the map's source reader).
std::optional<ConfirmationMap> streamConfirmationXml(const ReadBytes& read, const std::string& path,
                                                     size_t chunkSize, bool keptInFile, size_t sizeHint) {
    ConfirmationMap confirmations;
    // Room for the pairs of a document of short elements, so that the map is not copied as it grows.
    confirmations.reserve(std::min<size_t>(sizeHint / 80, size_t{1} << 18));
    XmlElementStream stream(read, kSalesOrderPath, chunkSize);
    // What the whole-document reader logs as it goes is held back until the stream has seen
    // that the document parses.
    std::vector<std::pair<std::string, std::string>> repeated;
    size_t position = 0;
    while (stream.next()) {
        ++position;
        const XmlNode salesOrder = stream.element();
        std::optional<std::string> key = childText(salesOrder, "WebOrderId");
        std::optional<std::string> item = childText(salesOrder, "SalesOrderNr");
        std::string reason = elementRejection(position, key, item);
        if (reason.empty()) {
            const bool added =
                keptInFile
                    ? confirmations.addKeptInFile(*key, *item, stream.line(), stream.offset(),
                                                  stream.length())
                    : confirmations.add(*key, *item, ConfirmationSource{stream.line(), salesOrder.xml()});
            if (added) continue;
            reason = repeatedElement(position, *key);
            repeated.emplace_back(std::move(*key), std::move(*item));
        }
        if (keptInFile)
            confirmations.rejectKeptInFile(stream.line(), stream.offset(), stream.length(),
                                           std::move(reason));
        else
            confirmations.reject(ConfirmationSource{stream.line(), salesOrder.xml()}, std::move(reason));
    }
    if (stream.wholeDocumentNeeded()) return std::nullopt;
    for (const auto& [key, item] : repeated) logRepeatedKey(key, item, path);
    return confirmations;
}

}  // namespace

ConfirmationMap readConfirmationLines(std::string_view text, const std::string& separator,
                                      const std::string& path) {
    return readLines(XmlElementStream::textReader(text), separator, path, false, text.size());
}

ConfirmationMap readConfirmationLinesFromFile(const std::string& file, const std::string& separator) {
    TextFileReader stream(file);
    std::error_code ignored;
    const auto size = std::filesystem::file_size(file, ignored);
    ConfirmationMap confirmations =
        readLines([&](char* into, size_t room) { return stream.read(into, room); }, separator, file, true,
                  ignored ? 0 : static_cast<size_t>(size));
    confirmations.setSourceReader([file](uint64_t offset, size_t length) {
        TextFileReader again(file);
        return again.readAt(offset, length);
    });
    return confirmations;
}

ConfirmationMap readConfirmationXmlDocument(std::string_view text, const std::string& path) {
    ConfirmationMap confirmations;
    XmlDocument document;
    if (!document.loadXml(text)) {
        raiseFailure(document.parseError().errorCode,
                     "XMLDom parser failure: " + document.parseError().reason);
    }
    LineCounter lines(text);
    size_t position = 0;
    for (const XmlNode& salesOrder : document.selectNodes(kSalesOrderPath)) {
        ++position;
        const std::optional<std::string> key = childText(salesOrder, "WebOrderId");
        const std::optional<std::string> item = childText(salesOrder, "SalesOrderNr");
        // The element's place in the text, when the parser kept it (it does for UTF-8 input).
        const ptrdiff_t offset = salesOrder.raw().offset_debug();
        const size_t line = offset >= 0 ? lines.lineAt(static_cast<size_t>(offset)) : 0;
        std::string reason = elementRejection(position, key, item);
        if (reason.empty()) {
            if (confirmations.add(*key, *item, ConfirmationSource{line, salesOrder.xml()})) continue;
            logRepeatedKey(*key, *item, path);
            reason = repeatedElement(position, *key);
        }
        confirmations.reject(ConfirmationSource{line, salesOrder.xml()}, std::move(reason));
    }
    return confirmations;
}

ConfirmationMap readConfirmationXml(std::string_view text, const std::string& path, size_t chunkSize) {
    std::optional<ConfirmationMap> streamed =
        streamConfirmationXml(XmlElementStream::textReader(text), path, chunkSize, false, text.size());
    return streamed ? std::move(*streamed) : readConfirmationXmlDocument(text, path);
}

ConfirmationMap readConfirmationXmlFromFile(const std::string& file) {
    std::optional<ConfirmationMap> streamed;
    {
        TextFileReader stream(file);
        std::error_code ignored;
        const auto size = std::filesystem::file_size(file, ignored);
        streamed =
            streamConfirmationXml([&](char* into, size_t room) { return stream.read(into, room); }, file,
                                  size_t{1} << 16, true, ignored ? 0 : static_cast<size_t>(size));
    }
    if (!streamed) {
        TextFileReader stream(file);
        return readConfirmationXmlDocument(stream.readAll(), file);
    }
    // A kept element is read back and given as the parser writes it, like the whole-document
    // reader's source texts.
    streamed->setSourceReader([file](uint64_t offset, size_t length) {
        TextFileReader again(file);
        const std::string markup = again.readAt(offset, length);
        XmlDocument element;
        if (!element.loadXml(markup) || element.documentElement().isNull())
            raiseFailure(errnum::PathFileAccess,
                         "Path/File access error: " + file + " changed while it was read");
        return element.documentElement().xml();
    });
    return std::move(*streamed);
}

std::string confirmationFileProblem(const std::string& file, bool xml) {
    std::string problem;
    runGuarded(
        [&] {
            TextFileReader stream(file);
            if (!xml) return;
            XmlElementStream elements([&](char* into, size_t room) { return stream.read(into, room); },
                                      kSalesOrderPath);
            while (elements.next()) {
            }
            if (!elements.wholeDocumentNeeded()) return;
            TextFileReader again(file);
            XmlDocument document;
            if (!document.loadXml(again.readAll()))
                problem = "XMLDom parser failure: " + document.parseError().reason;
        },
        [&](const ErrorState& failure) { problem = failure.Description; });
    return problem;
}

ConfirmationMap readConfirmationEdiFile(const std::string& path, const std::string& separator) {
    ConfirmationMap confirmations;
    guardRaise("WebOrderConfirmation.ReadFromFile",
               [&] { confirmations = readConfirmationLinesFromFile(path, separator); });
    return confirmations;
}

ConfirmationMap readConfirmationXmlFile(const std::string& path) {
    ConfirmationMap confirmations;
    guardRaise("WebOrderConfirmation.ReadFromXmlFile()", [&] { confirmations = readConfirmationXmlFromFile(path); });
    return confirmations;
}

}  // namespace qel
