// The crash harness's judge: compares every order's status in the shop database with the export
// files that hold it, and the confirmations handed to the shop with what the database shows.
//
// Rules:
// - Call it only while no qelorder process runs on the shop.
// - An order is lost when it is at status 1 or later and no export file holds its message; it
//   is doubled when two messages (in one file or in several) carry it, or when a file holds it
//   while it is still at status 0 (the next export would send it again).
// - A confirmation is lost when its order is still at status 1 or lacks its sales order number.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qel::crash {

struct Verdict {
    long exported = 0;  // orders at status 1 or later
    long lost = 0;
    long doubled = 0;
    long unconfirmed = 0;
    std::vector<std::string> examples;  // a few order ids with what is wrong with them
};

class Judge {
public:
    explicit Judge(std::string connectionString) : connectionString_(std::move(connectionString)) {}

    // Every EDI export file under these folders (any depth) counts as delivered or on its way.
    void addFolder(const std::string& folder) { folders_.push_back(folder); }
    // A confirmation line the backend wrote: this order must end with this sales order number.
    void expectConfirmation(const std::string& orderId, const std::string& salesOrderNr) {
        confirmations_[orderId] = salesOrderNr;
    }

    Verdict judge() const;

private:
    std::string connectionString_;
    std::vector<std::string> folders_;
    std::map<std::string, std::string> confirmations_;
};

}  // namespace qel::crash
