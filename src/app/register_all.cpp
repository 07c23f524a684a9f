/*
 * Registers the component classes of every subsystem and the host's components by calling each
 * folder's registration function in turn, with the ERP's HTTP components registered between the
 * export host components and the FTP ones.
 */
#include "app/register_all.h"

#include "backend/register.h"
#include "confirmation/register.h"
#include "export/register.h"
#include "ftp/register.h"
#include "host/erp_http_components.h"
#include "host/register.h"
#include "orderprocess/register.h"
#include "payment/register.h"
#include "requisition/register.h"

namespace qel {

void registerAllComponents() {
    registerHostComponents();
    registerExportHostComponents();
    // The backend ERP, reached over HTTP at the shop's ERP address.
    registerErpHttpComponents();
    registerFtpComponents();
    registerOrderProcessComponents();
    registerExportComponents();
    registerConfirmationComponents();
    registerBackendComponents();
    registerPaymentComponents();
    registerRequisitionComponents();
}

}  // namespace qel
