/*
 * Registers the CCOrderProcess class under kCCOrderProcessProgId.
 */
#include "orderprocess/register.h"
#include "orderprocess/cc_order_process.h"

namespace qel {

void registerOrderProcessComponents() { registerClass<CCOrderProcess>(kCCOrderProcessProgId); }

}  // namespace qel
