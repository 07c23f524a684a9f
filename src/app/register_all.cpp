#include "app/register_all.h"

#include "backend/register.h"
#include "confirmation/register.h"
#include "export/register.h"
#include "ftp/register.h"
#include "host/register.h"
#include "orderprocess/register.h"
#include "payment/register.h"
#include "requisition/register.h"

namespace qel {

void registerAllComponents() {
    registerHostComponents();
    registerExportHostComponents();
    registerFtpComponents();
    registerOrderProcessComponents();
    registerExportComponents();
    registerConfirmationComponents();
    registerBackendComponents();
    registerPaymentComponents();
    registerRequisitionComponents();
}

}  // namespace qel
