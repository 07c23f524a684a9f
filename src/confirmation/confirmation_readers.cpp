// The two readers of the confirmation file: EDI lines and the BizTalk XML document.
#include "confirmation/confirmation_readers.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "confirmation/web_order_confirmation.h"
#include "lib/error_handling.h"
#include "lib/guard.h"
#include "platform/failure.h"
#include "platform/text_file.h"
#include "platform/xml_document.h"

namespace qel {

namespace {

// Letter case folded as the shop's single-byte text comparison does: ASCII and Latin-1 letters.
unsigned char foldCase(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + ('a' - 'A'));
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 0x20);
    return c;
}

// Position of the first occurrence of needle in text, letter case ignored.
std::optional<size_t> findIgnoringCase(std::string_view text, const std::string& needle) {
    if (needle.empty() || needle.size() > text.size()) return std::nullopt;
    for (size_t at = 0; at + needle.size() <= text.size(); ++at) {
        size_t matched = 0;
        while (matched < needle.size() && foldCase(static_cast<unsigned char>(text[at + matched])) ==
                                              foldCase(static_cast<unsigned char>(needle[matched])))
            ++matched;
        if (matched == needle.size()) return at;
    }
    return std::nullopt;
}

// The end of the line that starts at `from` and where the next one starts.
std::pair<size_t, size_t> lineEnd(std::string_view text, size_t from) {
    const size_t end = text.find_first_of("\r\n", from);
    if (end == std::string_view::npos) return {text.size(), text.size()};
    if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') return {end, end + 2};
    return {end, end + 1};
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

std::string childText(const XmlNode& salesOrder, const char* child, size_t position) {
    XmlNode found = salesOrder.selectSingleNode(child);
    if (found.isNull())
        raiseFailure(kObjectNotSet, "SalesOrder element " + std::to_string(position) + " has no " + child);
    return found.text();
}

}  // namespace

ConfirmationMap readConfirmationLines(std::string_view text, const std::string& separator,
                                      const std::string& path) {
    ConfirmationMap confirmations;
    // Room for the pairs of a file of short lines, so that the map is not copied as it grows.
    confirmations.reserve(std::min<size_t>(text.size() / 16, size_t{1} << 18));
    size_t number = 0;
    for (size_t start = 0; start < text.size();) {
        const auto [end, next] = lineEnd(text, start);
        const std::string_view line = text.substr(start, end - start);
        start = next;
        ++number;
        std::optional<size_t> at = findIgnoringCase(line, separator);
        if (!at) continue;
        std::string key(line.substr(0, *at));
        if (trim(key).empty()) continue;
        // Only the separator's first character is taken out: a longer separator's other
        // characters start the item.
        std::string item(line.substr(*at + 1));
        if (!confirmations.add(key, item, ConfirmationSource{number, std::string(line)})) {
            LogError("ReadFromFile", "Sales Order '" + trim(key) +
                                         "' has multiple occurences in the order acknowledgement file: " +
                                         trim(path) + ". Backend order '" + trim(item) + "' is omitted.");
        }
    }
    return confirmations;
}

ConfirmationMap readConfirmationXml(std::string_view text, const std::string& path) {
    ConfirmationMap confirmations;
    XmlDocument document;
    if (!document.loadXml(text)) {
        raiseFailure(document.parseError().errorCode,
                     "XMLDom parser failure: " + document.parseError().reason);
    }
    LineCounter lines(text);
    size_t position = 0;
    for (const XmlNode& salesOrder : document.selectNodes("BizTalk/Body/QelOrderConfirmation/SalesOrder")) {
        ++position;
        const std::string key = childText(salesOrder, "WebOrderId", position);
        const std::string item = childText(salesOrder, "SalesOrderNr", position);
        // The element's place in the text, when the parser kept it (it does for UTF-8 input).
        const ptrdiff_t offset = salesOrder.raw().offset_debug();
        const size_t line = offset >= 0 ? lines.lineAt(static_cast<size_t>(offset)) : 0;
        if (!confirmations.add(key, item, ConfirmationSource{line, salesOrder.xml()})) {
            LogError("ReadFromFile", "Sales Order '" + trim(key) +
                                         "' is already part of the order acknowledgement file: " +
                                         trim(path) + ". Backend order '" + trim(item) + "' is omitted.");
        }
    }
    return confirmations;
}

ConfirmationMap WebOrderConfirmation::ReadFromFile(const std::string& path, const std::string& separator) {
    ConfirmationMap confirmations;
    guardRaise("WebOrderConfirmation.ReadFromFile", [&] {
        TextFileReader stream(path);
        confirmations = readConfirmationLines(stream.readAll(), separator, path);
    });
    return confirmations;
}

ConfirmationMap WebOrderConfirmation::ReadFromXmlFile(const std::string& path) {
    ConfirmationMap confirmations;
    guardRaise("WebOrderConfirmation.ReadFromXmlFile()", [&] {
        TextFileReader stream(path);
        confirmations = readConfirmationXml(stream.readAll(), path);
    });
    return confirmations;
}

}  // namespace qel
