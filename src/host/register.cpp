/*
 * Registers each host component class under its ProgID constant. The tests obtain these components
 * through Sls_GetComponent with the same constants, for example kBasketProgId for IBasket.
 */
#include "host/register.h"
#include "host/dravo_selector.h"
#include "host/korvex_configuration.h"
#include "host/korvex_log.h"
#include "host/ondrel_basket.h"
#include "host/ondrel_order.h"
#include "host/ondrel_order_export_file.h"
#include "host/ondrel_sales_parameter.h"
#include "host/pellan_product.h"
#include "host/qelcommon_business_partner.h"
#include "host/qelcommon_currency.h"
#include "host/qelcommon_locale.h"

namespace qel {

// Each call pairs one class with one ProgID; the order of the calls carries no meaning in the
// shown code.
void registerHostComponents() {
    registerClass<KorvexConfiguration>(kConfigurationProgId);
    registerClass<KorvexLog>(kLogProgId);
    registerClass<OndrelSalesParameter>(kSalesParameterProgId);
    registerClass<OndrelOrderExportFile>(kOrderExportFileProgId);
    registerClass<OndrelOrder>(kOrderProgId);
    registerClass<DravoSelector>(kSelectorProgId);
    registerClass<QelCommonBusinessPartner>(kBusinessPartnerProgId);
    registerClass<QelCommonCurrency>(kCurrencyProgId);
    registerClass<PellanProduct>(kProductProgId);
    registerClass<OndrelBasket>(kBasketProgId);
    registerClass<QelCommonLocale>(kLocaleProgId);
}

}  // namespace qel
