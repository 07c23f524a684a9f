#include "app/register_all.h"

namespace qel {

void registerAllComponents() {
    registerHostComponents();
    registerFtpComponents();
    registerOrderProcessComponents();
    registerExportComponents();
    registerConfirmationComponents();
}

}  // namespace qel
