#include "app/register_all.h"

namespace qel {

void registerConfirmationComponents() {}

}  // namespace qel
