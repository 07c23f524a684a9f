// CCOrderProcess: the processing cycle, the one scheduled call that drives the recurring
// back-office work. Run walks every export-file instance (sales orders created at the backend,
// or export and confirmation import behind the semaphore-file handshake), then the
// acknowledgements, the allocation check, the backend status update and billing fulfilment.
//
// Run never raises: any failure ends the cycle with one log entry. The handshake operations
// never raise either; a failed file test answers false.
#pragma once

#include <string>

#include "lib/ftp_operations.h"
#include "lib/order_process_classes.h"
#include "orderprocess/cycle_report.h"
#include "platform/db/connection.h"

namespace qel {

class CCOrderProcess : public CCOrderProcessOperations {
public:
    // The host's face of runCycle.
    Variant Run() override;
    // One cycle: what each step moved and every error the cycle logged. Never raises.
    CycleReport runCycle();

    // The semaphore file of an export file: two folders up, in "command".
    // /data/edi/out/orders.edi + "comm.yes" -> /data/edi/command/comm.yes
    static std::string commandFileForEDIExportFile(const std::string& exportFile,
                                                   const std::string& semaphoreFile);

    // The handshake, public for tests and for `qelorder`; the cycle is its only caller in the shop.
    static bool AllowedToHandleEDI(const std::string& exportFile, const TextFlag& useSemaphore,
                                   const FtpSettings& ftp);
    static void PlaceCommYesFile(const std::string& exportFile, const FtpSettings& ftp);
    static bool CommandDotFilFilePresent(const std::string& exportFile, const FtpSettings& ftp);
    static bool CommDotEndFilePresent(const std::string& exportFile, const FtpSettings& ftp);
    static void SetSignForNordaEDIHandling(const std::string& exportFile, const TextFlag& useSemaphore,
                                           const FtpSettings& ftp);

    // Orders in fulfilment without an open line (ordersReadyToFulfil) move to fulfilled; the
    // report names them. FulfillBilling is the same without the report.
    static StepReport fulfilBilling();
    static void FulfillBilling();

private:
    // True when the order moved; a failure is logged.
    static bool UpdateOrderStatus(const std::string& orderId, Command& update);
};

}  // namespace qel
