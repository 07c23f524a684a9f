/*
 * Checks the shop after crash runs against the export folders and the confirmations that were
 * sent. It first counts, for each order id, how many export messages in the folders carry it. It
 * then reads every ORDERHEADER row: an order at status New must appear in no message, and any
 * other order in exactly one. Last, it checks that each recorded confirmation left its sales order
 * number on an order that is no longer at Exported. Findings go into the Verdict counters, with at
 * most ten example lines.
 */
#include "tests/crash/crash_check.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <unordered_map>

#include "lib/order_status.h"
#include "platform/db/connection.h"
#include "platform/db/recordset.h"

namespace qel::crash {

namespace fs = std::filesystem;

namespace {

// Order id -> number of messages that carry it, over every export file of the folders: an EDI
// message begins with its "ENV,<order id>," record, an XML order holds "<order_id>" + id. Copies
// the XML export keeps aside while it merges (named after the time) are not read by the backend.
std::unordered_map<std::string, long> messagesPerOrder(const std::vector<std::string>& folders) {
    std::unordered_map<std::string, long> count;
    for (const std::string& folder : folders) {
        std::error_code error;
        // Using the error_code overload means a folder that cannot be opened, or a failed step,
        // ends that folder's walk without throwing. Any orders in the unread part are then counted
        // as lost.
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            if (!it->is_regular_file()) continue;
            const std::string extension = it->path().extension().string();
            const std::string name = it->path().filename().string();
            // XML files whose name starts with a digit are skipped. Every other .xml file is read
            // whole.
            if (extension == ".xml" && !std::isdigit(static_cast<unsigned char>(name[0]))) {
                std::ifstream file(it->path(), std::ios::binary);
                const std::string text((std::istreambuf_iterator<char>(file)),
                                       std::istreambuf_iterator<char>());
                const std::string open = "<order_id>";
                for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
                    const size_t from = at + open.size();
                    // The id runs up to the next '<'; for example, "<order_id>W1</order_id>"
                    // counts W1. An open tag with no '<' after it is not counted.
                    const size_t to = text.find('<', from);
                    if (to != std::string::npos) ++count[text.substr(from, to - from)];
                }
                continue;
            }
            if (extension != ".edi") continue;
            std::ifstream file(it->path(), std::ios::binary);
            for (std::string line; std::getline(file, line);) {
                if (line.rfind("ENV,", 0) != 0) continue;
                // The id is the text between "ENV," and the next comma; for example, "ENV,W1,..."
                // counts W1. A trailing '\r' left by getline does not matter, because the id ends
                // before a comma.
                const size_t close = line.find(',', 4);
                if (close != std::string::npos) ++count[line.substr(4, close - 4)];
            }
        }
    }
    return count;
}

}  // namespace

Verdict Judge::judge() const {
    Verdict verdict;
    const auto count = messagesPerOrder(folders_);
    // Only the first ten findings are kept as examples, while the counters keep counting past ten.
    const auto note = [&](const std::string& orderId, const std::string& what) {
        if (verdict.examples.size() < 10) verdict.examples.push_back(orderId + ": " + what);
    };
    Connection connection;
    connection.open(connectionString_);
    Recordset orders = connection.query("SELECT ORDERID, ORDERSTATUS, SALESORDERNR FROM ORDERHEADER");
    std::unordered_map<std::string, std::pair<std::optional<OrderStatus>, std::string>> states;
    for (; !orders.eof(); orders.moveNext()) {
        const std::string orderId = orders.field("ORDERID").toText();
        const std::optional<OrderStatus> status = orderStatusOf(orders.field("ORDERSTATUS"));
        const Variant& salesOrder = orders.field("SALESORDERNR");
        // The status and sales order number are kept for the confirmation check below; a NULL
        // sales order is stored as an empty string.
        states[orderId] = {status, salesOrder.isNull() ? std::string() : salesOrder.toText()};
        const auto found = count.find(orderId);
        const long messages = found == count.end() ? 0 : found->second;
        // A status that orderStatusOf cannot map is empty, so it fails this test and is judged as
        // an exported order.
        if (status == OrderStatus::New) {
            if (messages > 0) {
                ++verdict.doubled;
                note(orderId, "at status 0 but in an export file " + std::to_string(messages) + " time(s)");
            }
            continue;
        }
        ++verdict.exported;
        if (messages == 0) {
            ++verdict.lost;
            note(orderId, "exported but in no export file");
        } else if (messages > 1) {
            ++verdict.doubled;
            note(orderId, "in the export files " + std::to_string(messages) + " times");
        }
    }
    connection.close();
    for (const auto& [orderId, salesOrderNr] : confirmations_) {
        const auto state = states.find(orderId);
        // A confirmation counts as not applied if its order is missing, is still at Exported, or
        // holds a different sales order number. The number is compared with the text exactly as
        // read.
        if (state == states.end() || state->second.first == OrderStatus::Exported ||
            state->second.second != salesOrderNr) {
            ++verdict.unconfirmed;
            note(orderId, "its confirmation " + salesOrderNr + " was not applied");
        }
    }
    return verdict;
}

}  // namespace qel::crash
