#include "app/register_all.h"

namespace qel {

void registerFtpComponents() {}

}  // namespace qel
