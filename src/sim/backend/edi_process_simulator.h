// The backend's EDI process, simulated for tests and demonstrations: it takes the shop's export
// file, creates a sales order for every web order in it, answers with a confirmation file and
// keeps the semaphore handshake going.
//
// Handshake (when the definition switches it on): "command.fil" present means it is the shop's
// turn; the shop removes it when its EDI work is done. A run of the simulator therefore works
// only while "command.fil" is absent, and places it again when done. "command.end" (placed by
// stop(), removed by resume()) stops the exchange; a run then does nothing. Without the
// handshake every run takes the export file.
//
// A run: read the export file (EDI or XML), give every web order a sales order number, add the
// confirmations to the confirmation file (created, or appended to while the shop has not yet
// taken it), copy the export file to the archive under a time-stamped name, then delete it.
// Locally the archive is the folder "archive" beside the export file; over FTP it is the
// folder "archive" in the simulator's work folder.
//
// Failures are raised as Failure; an export file is deleted only after its confirmations and
// its archive copy are written.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/variant.h"
#include "sim/backend/backend_documents.h"
#include "sim/backend/backend_exchange.h"
#include "sim/backend/backend_files.h"
#include "sim/backend/sales_order_numbers.h"

namespace qel::sim {

struct BackendRunReport {
    enum class Outcome { Stopped, ShopsTurn, Done };
    Outcome outcome = Outcome::Done;
    bool shopAsked = false;  // "comm.yes" was there (handshake only)
    std::string takenFile;   // the export file taken; empty when there was none
    std::string archivedAs;  // the local archive copy of it
    std::vector<Confirmation> confirmed;
};

class EdiProcessSimulator {
public:
    // workFolder: local folder for FTP staging and the FTP archive. now: the clock for archive
    // names.
    EdiProcessSimulator(BackendExchange exchange, SalesOrderNumbers& numbers, std::string workFolder,
                        std::function<DateTime()> now);

    BackendRunReport runOnce();

    void markReady();  // places "command.fil"
    void stop();       // places "command.end"
    void resume();     // removes "command.end"

    const BackendExchange& exchange() const { return exchange_; }

private:
    bool semaphorePresent(const char* name);
    void placeSemaphore(const char* name);
    void takeExportFile(BackendRunReport& report);
    std::string archive(const std::string& content);

    BackendExchange exchange_;
    SalesOrderNumbers& numbers_;
    std::string workFolder_;
    std::function<DateTime()> now_;
    std::unique_ptr<BackendFiles> files_;
};

}  // namespace qel::sim
