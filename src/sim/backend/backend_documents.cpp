/*
 * Reads web order ids from backend export files and appends confirmations to confirmation files,
 * in EDI line form and in BizTalk XML form. EDI handling is plain line and string work. XML goes
 * through pugixml: parseDocument raises a Failure on text that does not parse, and toText saves a
 * document back as indented UTF-8. addOnce keeps ids in first-seen order without duplicates.
 */
#include "sim/backend/backend_documents.h"

#include <algorithm>
#include <pugixml.hpp>
#include <sstream>

#include "platform/failure.h"

namespace qel::sim {

namespace {

void addOnce(std::vector<std::string>& ids, std::string id) {
    // The linear search keeps file order. Empty ids, such as those from an Order with no order_id,
    // are dropped.
    if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
}

pugi::xml_document parseDocument(const std::string& content, const char* what) {
    pugi::xml_document document;
    pugi::xml_parse_result parsed = document.load_buffer(content.data(), content.size());
    if (!parsed) {
        // The message carries pugixml's description and the byte offset where parsing stopped.
        raiseFailure(errnum::Unspecified, std::string(what) + " does not parse: " + parsed.description() +
                                              " at offset " + std::to_string(parsed.offset));
    }
    return document;
}

std::string toText(const pugi::xml_document& document) {
    std::ostringstream out;
    document.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

}  // namespace

std::vector<std::string> orderIdsInEdiExport(const std::string& content, const std::string& separator) {
    const std::string envelope = "ENV" + separator;
    std::vector<std::string> ids;
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        // Dropping a trailing CR lets CR LF and LF files read alike.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only records that begin exactly with "ENV" and the separator count, so "ENVX,W2" and
        // "HDR,ENV,W1" are skipped.
        if (line.compare(0, envelope.size(), envelope) != 0) continue;
        size_t end = line.find(separator, envelope.size());
        // The id runs to the next separator or to the line end: "ENV,W1,x" gives "W1", and
        // "ENV|W9" gives "W9".
        addOnce(ids, line.substr(envelope.size(), end == std::string::npos ? end : end - envelope.size()));
    }
    return ids;
}

std::vector<std::string> orderIdsInXmlExport(const std::string& content) {
    pugi::xml_document document = parseDocument(content, "The XML export file");
    std::vector<std::string> ids;
    // pugixml matches element names without namespaces, so these plain names find the elements
    // even though the document declares default namespaces.
    for (const pugi::xpath_node& order : document.select_nodes("BizTalk/Body/QelSalesOrders/Order")) {
        addOnce(ids, order.node().select_node("OrderHeader/order_id").node().text().as_string());
    }
    return ids;
}

std::string appendEdiConfirmations(const std::string& existing,
                                   const std::vector<Confirmation>& confirmations,
                                   const std::string& separator) {
    std::string content = existing;
    // A last line without a line end gets CR LF so the first new line does not join it; empty text
    // gets nothing.
    if (!content.empty() && content.back() != '\n') content += "\r\n";
    for (const Confirmation& confirmation : confirmations) {
        content += confirmation.webOrderId + separator + confirmation.salesOrderNr + "\r\n";
    }
    return content;
}

std::string appendXmlConfirmations(const std::string& existing,
                                   const std::vector<Confirmation>& confirmations) {
    pugi::xml_document document;
    pugi::xml_node message;
    // Empty text starts a new document with the declaration, the BizTalk envelope and both
    // namespaces.
    if (existing.empty()) {
        document.append_child(pugi::node_declaration).append_attribute("version") = "1.0";
        pugi::xml_node bizTalk = document.append_child("BizTalk");
        bizTalk.append_attribute("xmlns") = kBizTalkNamespace;
        message = bizTalk.append_child("Body").append_child("QelOrderConfirmation");
        message.append_attribute("xmlns") = kConfirmationNamespace;
    } else {
        document = parseDocument(existing, "The confirmation file");
        message = document.select_node("BizTalk/Body/QelOrderConfirmation").node();
        // A document that parses but lacks the message element cannot take confirmations and
        // raises.
        if (!message)
            raiseFailure(errnum::Unspecified, "The confirmation file holds no QelOrderConfirmation");
    }
    for (const Confirmation& confirmation : confirmations) {
        pugi::xml_node salesOrder = message.append_child("SalesOrder");
        salesOrder.append_child("WebOrderId").text() = confirmation.webOrderId.c_str();
        salesOrder.append_child("SalesOrderNr").text() = confirmation.salesOrderNr.c_str();
    }
    return toText(document);
}

}  // namespace qel::sim
