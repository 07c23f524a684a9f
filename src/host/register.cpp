#include "app/register_all.h"

namespace qel {

void registerHostComponents() {}

}  // namespace qel
