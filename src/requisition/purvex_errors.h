// The failure numbers of the requisition broker (interface facility, 0x80040001 upward).
#pragma once

#include <cstdint>

namespace qel {

enum purvexErrorConstants : int32_t {
    purvexUnknownError = static_cast<int32_t>(0x80040001),
    purvexInetHttpFormPostFailure = static_cast<int32_t>(0x80040002),
    purvexOrderNotFound = static_cast<int32_t>(0x80040003),
    purvexNoRequisitionsFound = static_cast<int32_t>(0x80040004),
    purvexXMLDomFailure = static_cast<int32_t>(0x80040005),
    purvexProcessOrderRequisitionFailure = static_cast<int32_t>(0x80040006),
    purvexInValidRequisitioner = static_cast<int32_t>(0x80040007),
    purvexInvalidSupplierPartNumber = static_cast<int32_t>(0x80040008),
    purvexCreateBillingAddressFailure = static_cast<int32_t>(0x80040009),
    purvexCreateDeliveryAddressFailure = static_cast<int32_t>(0x8004000A),
    purvexCreateShippingAddressFailure = static_cast<int32_t>(0x8004000B),
    purvexPricingTagNotFound = static_cast<int32_t>(0x8004000C),
    purvexUnknownUser = static_cast<int32_t>(0x8004000D),
    purvexUnknownProduct = static_cast<int32_t>(0x8004000E),
    purvexRequisitionError = static_cast<int32_t>(0x8004000F),
    purvexInvalidText = static_cast<int32_t>(0x80040010),        // not UTF-8: refused whole
    purvexForeignPartner = static_cast<int32_t>(0x80040011),     // a partner the caller may not name
    purvexDatabaseFailure = static_cast<int32_t>(0x80040012),    // the shop's database failed
    purvexUrlNotAllowed = static_cast<int32_t>(0x80040013),      // outside the partner's allow-list
};

}  // namespace qel
