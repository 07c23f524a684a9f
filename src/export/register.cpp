#include "app/register_all.h"

namespace qel {

void registerExportComponents() {}

}  // namespace qel
