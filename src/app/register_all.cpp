#include "app/register_all.h"

namespace qel {

void registerAllComponents() {
    registerHostComponents();
    registerExportHostComponents();
    registerFtpComponents();
    registerOrderProcessComponents();
    registerExportComponents();
    registerConfirmationComponents();
}

}  // namespace qel
