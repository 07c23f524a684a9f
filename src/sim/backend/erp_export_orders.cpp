/*
 * Rebuilds the sales orders the simulated ERP keeps from an export the EDI process confirmed. The
 * order lines are parsed per web order id, from EDI LIN records or from XML Orderline elements.
 * salesOrdersOfExport pairs those lines with the run's confirmations, taking the BISID from the
 * exchange. recordConfirmedExport reads the export from the run's local archive copy, because the
 * export file itself has already been removed, and hands each order to the ErpState.
 */
#include "sim/backend/erp_export_orders.h"

#include <charconv>
#include <map>
#include <pugixml.hpp>
#include <sstream>

#include "platform/variant.h"
#include "sim/backend/backend_files.h"

namespace qel::sim {

namespace {

// The separator may be longer than one character. A line without it gives one field, and a
// trailing separator gives a trailing empty field, e.g. "LIN,W1,1,P1,ZZ,1" split by "," gives 6
// fields.
std::vector<std::string> split(const std::string& line, const std::string& separator) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t at; (at = line.find(separator, start)) != std::string::npos; start = at + separator.size())
        fields.push_back(line.substr(start, at - start));
    fields.push_back(line.substr(start));
    return fields;
}

std::map<std::string, std::vector<ErpOrderLine>> ediLines(const std::string& content,
                                                          const std::string& separator) {
    std::map<std::string, std::vector<ErpOrderLine>> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) {
        // getline splits on LF only, so the CR of a CRLF line ending is dropped here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> fields = split(line, separator);
        // Only LIN records with at least four fields count: record type, web order id, line
        // number, part number.
        if (fields.size() < 4 || fields[0] != "LIN") continue;
        int32_t number = 0;
        const std::string& text = fields[2];
        if (std::from_chars(text.data(), text.data() + text.size(), number).ec != std::errc()) continue;
        // E.g. "LIN,W1,1,P1" adds line {1, "P1"} to web order W1, with the part number trimmed.
        lines[fields[1]].push_back({number, trim(fields[3])});
    }
    return lines;
}

std::map<std::string, std::vector<ErpOrderLine>> xmlLines(const std::string& content) {
    std::map<std::string, std::vector<ErpOrderLine>> lines;
    pugi::xml_document document;
    if (!document.load_buffer(content.data(), content.size()))
        return lines;  // the confirmation already failed
    for (const pugi::xpath_node& order : document.select_nodes("BizTalk/Body/QelSalesOrders/Order")) {
        const std::string id = order.node().select_node("OrderHeader/order_id").node().text().as_string();
        // Each Order element gets an entry, even one with no lines.
        auto& found = lines[id];
        int32_t number = 0;
        for (const pugi::xpath_node& line : order.node().select_nodes("OrderLines/Orderline")) {
            // Lines are numbered 1, 2, ... in document order, with the partnumber trimmed.
            found.push_back({++number, trim(line.node().child("partnumber").text().as_string())});
        }
    }
    return lines;
}

}  // namespace

std::vector<ErpSalesOrder> salesOrdersOfExport(const BackendExchange& exchange, const std::string& content,
                                               const std::vector<Confirmation>& confirmed) {
    auto lines = exchange.xmlExport ? xmlLines(content) : ediLines(content, exchange.fieldSeparator);
    std::vector<ErpSalesOrder> orders;
    for (const Confirmation& confirmation : confirmed) {
        // A confirmed web order that has no lines in the export gets an empty line list, since
        // operator[] creates one.
        orders.push_back({exchange.bisid, confirmation.webOrderId, confirmation.salesOrderNr,
                          std::move(lines[confirmation.webOrderId])});
    }
    return orders;
}

void recordConfirmedExport(ErpState& erp, const BackendExchange& exchange, const BackendRunReport& report) {
    // A run that took no file, or took one without orders, leaves the ERP unchanged.
    if (report.takenFile.empty() || report.confirmed.empty()) return;
    // The archive copy is always local, so this read also works after an FTP exchange.
    const std::string content = readLocalFile(report.archivedAs);
    for (const ErpSalesOrder& order : salesOrdersOfExport(exchange, content, report.confirmed))
        erp.recordSalesOrder(order);
}

}  // namespace qel::sim
