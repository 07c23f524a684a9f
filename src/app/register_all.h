// Registers every class of the component and every reference host component by ProgID.
// `qelorder` and the tests call it once at start-up; calling it again is harmless.
#pragma once

namespace qel {

void registerAllComponents();

// Each folder registers its own classes.
void registerHostComponents();          // src/host
void registerExportHostComponents();    // src/host: qelmembership.members, Lumet.Configurator
void registerFtpComponents();           // src/ftp: QelOrderProcess.FTP
void registerOrderProcessComponents();  // src/orderprocess: QelOrderProcess.CCOrderProcess
void registerExportComponents();        // src/export: QelOrderProcess.WebOrderExport
void registerConfirmationComponents();  // src/confirmation: QelOrderProcess.WebOrderConfirmation

}  // namespace qel
