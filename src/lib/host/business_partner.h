// QelCommon.BusinessPartner: business partners, their addresses and backend address codes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dictionary.h"
#include "platform/db/recordset.h"
#include "platform/registry.h"
#include "platform/variant.h"

namespace qel {

inline constexpr const char* kBusinessPartnerProgId = "QelCommon.BusinessPartner";

class IBusinessPartner : public Component {
public:
    // The address row (ADDRESSID, BUSINESSPARTNERID, SHORTDESCRIPTION, NAME1, NAME2, STREET1,
    // STREET2, CITY1, CITY2, STATEPROVINCE, ZIPCODE, COUNTRYCODE, PHONE, FAX); empty when none.
    virtual Recordset GetAddress(const Variant& addressId) = 0;
    virtual Variant GetPostalAddressID(int32_t businessPartnerId) = 0;
    virtual Variant GetShippingAddressID(int32_t businessPartnerId) = 0;
    // The backend's code of an address; Null when the backend has none.
    virtual Variant GetBISAddressCodeFromAddressID(const Variant& addressId) = 0;
    // The id of the partner's address with that short description; Null when none.
    virtual Variant GetAddressIdByName(int32_t businessPartnerId, const std::string& shortDescription) = 0;
    // Adds an address (keys as the columns of GetAddress) and returns its new id.
    virtual int32_t AddNewAddressEx(int32_t businessPartnerId, const Dictionary& address) = 0;
    virtual Variant GetCustomerCarrier(int32_t businessPartnerId) = 0;
    virtual Variant GetBusinessPartnerName(int32_t businessPartnerId) = 0;
    virtual Variant GetOrderRequestUrl(int32_t businessPartnerId) = 0;
};

}  // namespace qel
