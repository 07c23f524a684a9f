#include "app/register_all.h"

namespace qel {

void registerOrderProcessComponents() {}

}  // namespace qel
