// QelCommon.BusinessPartner on the tables BUSINESSPARTNER and ADDRESS.
//
// Lookups of an unknown partner or address answer Null (or an empty recordset) rather than
// failing; the callers decide what a missing value means. AddNewAddressEx accepts the address
// fields under their column names or under the keys of the XML address dictionary ("1" NAME1
// ... "11" SHORTDESCRIPTION, "0" COUNTRYCODE); a new address without a short description takes
// its NAME1 as one. GetAddressIdByName finds an address by short description, else by NAME1.
#pragma once

#include "lib/host/business_partner.h"

namespace qel {

class QelCommonBusinessPartner : public IBusinessPartner {
public:
    Recordset GetAddress(const Variant& addressId) override;
    Variant GetPostalAddressID(int32_t businessPartnerId) override;
    Variant GetShippingAddressID(int32_t businessPartnerId) override;
    Variant GetBISAddressCodeFromAddressID(const Variant& addressId) override;
    Variant GetAddressIdByName(int32_t businessPartnerId, const std::string& shortDescription) override;
    int32_t AddNewAddressEx(int32_t businessPartnerId, const Dictionary& address) override;
    Variant GetCustomerCarrier(int32_t businessPartnerId) override;
    Variant GetBusinessPartnerName(int32_t businessPartnerId) override;
    Variant GetOrderRequestUrl(int32_t businessPartnerId) override;
};

}  // namespace qel
