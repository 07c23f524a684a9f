#include "app/register_all.h"
#include "orderprocess/cc_order_process.h"

namespace qel {

void registerOrderProcessComponents() { registerClass<CCOrderProcess>(kCCOrderProcessProgId); }

}  // namespace qel
