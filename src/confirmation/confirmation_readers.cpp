// The two readers of the confirmation file: EDI lines and the BizTalk XML document.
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
std::optional<size_t> findIgnoringCase(const std::string& text, const std::string& needle) {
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

std::string childText(const XmlNode& salesOrder, const char* child, size_t position) {
    XmlNode found = salesOrder.selectSingleNode(child);
    if (found.isNull())
        raiseFailure(kObjectNotSet, "SalesOrder element " + std::to_string(position) + " has no " + child);
    return found.text();
}

}  // namespace

ConfirmationMap WebOrderConfirmation::ReadFromFile(const std::string& path, const std::string& separator) {
    ConfirmationMap confirmations;
    guardRaise("WebOrderConfirmation.ReadFromFile", [&] {
        TextFileReader stream(path);
        // Room for the pairs of a file of short lines, so that the map is not copied as it grows.
        std::error_code unknown;
        const auto bytes = std::filesystem::file_size(path, unknown);
        if (!unknown)
            confirmations.reserve(static_cast<size_t>(std::min<std::uintmax_t>(bytes / 16, 1u << 18)));
        while (!stream.atEndOfStream()) {
            const std::string line = stream.readLine();
            std::optional<size_t> at = findIgnoringCase(line, separator);
            if (!at) continue;
            std::string key = line.substr(0, *at);
            if (trim(key).empty()) continue;
            // Only the separator's first character is taken out: a longer separator's other
            // characters start the item.
            std::string item = line.substr(*at + 1);
            if (!confirmations.add(key, item)) {
                LogError("ReadFromFile", "Sales Order '" + trim(key) +
                                             "' has multiple occurences in the order acknowledgement file: " +
                                             trim(path) + ". Backend order '" + trim(item) + "' is omitted.");
            }
        }
    });
    return confirmations;
}

ConfirmationMap WebOrderConfirmation::ReadFromXmlFile(const std::string& path) {
    ConfirmationMap confirmations;
    guardRaise("WebOrderConfirmation.ReadFromXmlFile()", [&] {
        XmlDocument document;
        if (!document.load(path)) {
            raiseFailure(document.parseError().errorCode,
                         "XMLDom parser failure: " + document.parseError().reason);
        }
        size_t position = 0;
        for (const XmlNode& salesOrder :
             document.selectNodes("BizTalk/Body/QelOrderConfirmation/SalesOrder")) {
            ++position;
            const std::string key = childText(salesOrder, "WebOrderId", position);
            const std::string item = childText(salesOrder, "SalesOrderNr", position);
            if (!confirmations.add(key, item)) {
                LogError("ReadFromFile", "Sales Order '" + trim(key) +
                                             "' is already part of the order acknowledgement file: " +
                                             trim(path) + ". Backend order '" + trim(item) + "' is omitted.");
            }
        }
    });
    return confirmations;
}

}  // namespace qel
