/*
 * Answers partner and address lookups on BUSINESSPARTNER and ADDRESS, and adds new addresses.
 * Single-column partner lookups all go through partnerField, which runs inside guardRaise and
 * answers the stored value, or Null when no row matches. Address keys given to AddNewAddressEx are
 * mapped to column names by addressColumn before any SQL is built. The insert takes the next
 * ADDRESSID from MAX(ADDRESSID) on its own connection inside a transaction.
 */
#include "host/qelcommon_business_partner.h"

#include <map>
#include <set>

#include "host/shop_db.h"
#include "lib/guard.h"
#include "lib/sales.h"

namespace qel {
namespace {

constexpr const char* kAddressColumns =
    "ADDRESSID, BUSINESSPARTNERID, SHORTDESCRIPTION, NAME1, NAME2, STREET1, STREET2, CITY1, CITY2, "
    "STATEPROVINCE, ZIPCODE, COUNTRYCODE, PHONE, FAX";

// The partner column as it is stored; Null for an unknown partner.
Variant partnerField(const std::string& method, int32_t businessPartnerId, const std::string& column) {
    Variant value = Variant::null();
    guardRaise(
        "QelCommon.BusinessPartner." + method,
        [&] {
            // The column name is spliced into the SQL text, while the partner id goes as a bound
            // parameter; firstField gives Null when no row matches.
            value = host::firstField(
                host::shopQuery("SELECT " + column + " FROM BUSINESSPARTNER WHERE BUSINESSPARTNERID = ?",
                                {businessPartnerId}),
                column);
        },
        [&]() -> Info { return "BPID: " + std::to_string(businessPartnerId); });
    return value;
}

// The column an address field is stored in, by column name or by address dictionary key.
std::string addressColumn(const std::string& key) {
    static const std::map<std::string, std::string> byKey = {
        {"1", "NAME1"},       {"2", "NAME2"}, {"3", "STREET1"},       {"4", "STREET2"},
        {"5", "CITY1"},       {"6", "CITY2"}, {"7", "STATEPROVINCE"}, {"8", "ZIPCODE"},
        {"0", "COUNTRYCODE"}, {"9", "PHONE"}, {"10", "FAX"},          {"11", "SHORTDESCRIPTION"}};
    static const std::set<std::string> columns = {
        "SHORTDESCRIPTION", "NAME1",   "NAME2",       "STREET1", "STREET2", "CITY1",         "CITY2",
        "STATEPROVINCE",    "ZIPCODE", "COUNTRYCODE", "PHONE",   "FAX",     "BISADDRESSCODE"};
    // Dictionary keys are tried first, so "1" becomes NAME1 and "0" becomes COUNTRYCODE; anything
    // else is upper-cased and must be one of the known columns.
    if (const auto found = byKey.find(key); found != byKey.end()) return found->second;
    const std::string column = toUpper(key);
    if (columns.count(column) != 0) return column;
    // An unknown key raises InvalidCall, which stops AddNewAddressEx before it opens any
    // connection.
    raiseFailure(errnum::InvalidCall, "Unknown address field '" + key + "'");
}

}  // namespace

Recordset QelCommonBusinessPartner::GetAddress(const Variant& addressId) {
    Recordset address;
    guardRaise(
        "QelCommon.BusinessPartner.GetAddress",
        [&] {
            address = host::shopQuery(
                std::string("SELECT ") + kAddressColumns + " FROM ADDRESS WHERE ADDRESSID = ?",
                {host::idParameter(addressId)});
        },
        [&]() -> Info { return "Address: " + textOrEmpty(addressId); });
    return address;
}

Variant QelCommonBusinessPartner::GetPostalAddressID(int32_t businessPartnerId) {
    return partnerField("GetPostalAddressID", businessPartnerId, "POSTALADDRESSID");
}

Variant QelCommonBusinessPartner::GetShippingAddressID(int32_t businessPartnerId) {
    return partnerField("GetShippingAddressID", businessPartnerId, "SHIPPINGADDRESSID");
}

Variant QelCommonBusinessPartner::GetCustomerCarrier(int32_t businessPartnerId) {
    return partnerField("GetCustomerCarrier", businessPartnerId, "CARRIERCODE");
}

Variant QelCommonBusinessPartner::GetBusinessPartnerName(int32_t businessPartnerId) {
    return partnerField("GetBusinessPartnerName", businessPartnerId, "NAME");
}

Variant QelCommonBusinessPartner::GetOrderRequestUrl(int32_t businessPartnerId) {
    return partnerField("GetOrderRequestUrl", businessPartnerId, "ORDERREQUESTURL");
}

Variant QelCommonBusinessPartner::GetBISAddressCodeFromAddressID(const Variant& addressId) {
    Variant code = Variant::null();
    guardRaise(
        "QelCommon.BusinessPartner.GetBISAddressCodeFromAddressID",
        [&] {
            code = host::firstField(host::shopQuery("SELECT BISADDRESSCODE FROM ADDRESS WHERE ADDRESSID = ?",
                                                    {host::idParameter(addressId)}),
                                    "BISADDRESSCODE");
        },
        [&]() -> Info { return "Address: " + textOrEmpty(addressId); });
    return code;
}

Variant QelCommonBusinessPartner::GetAddressIdByName(int32_t businessPartnerId,
                                                     const std::string& shortDescription) {
    Variant id = Variant::null();
    guardRaise(
        "QelCommon.BusinessPartner.GetAddressIdByName",
        [&] {
            // Rows that match on SHORTDESCRIPTION sort before rows that match only on NAME1, and
            // ties go to the lowest ADDRESSID. In the sample shop, "Borealis Trading AS" finds
            // address 201 through NAME1.
            id = host::firstField(
                host::shopQuery(
                    "SELECT ADDRESSID FROM ADDRESS WHERE BUSINESSPARTNERID = ? AND (SHORTDESCRIPTION = ? OR "
                    "NAME1 = ?) ORDER BY CASE WHEN SHORTDESCRIPTION = ? THEN 0 ELSE 1 END, ADDRESSID",
                    {businessPartnerId, shortDescription, shortDescription, shortDescription}),
                "ADDRESSID");
        },
        [&]() -> Info {
            return "BPID: " + std::to_string(businessPartnerId) + ", name: " + shortDescription;
        });
    return id;
}

int32_t QelCommonBusinessPartner::AddNewAddressEx(int32_t businessPartnerId, const Dictionary& address) {
    int32_t newId = 0;
    guardRaise(
        "QelCommon.BusinessPartner.AddNewAddressEx",
        [&] {
            std::map<std::string, Variant> fields;
            // Keys "1" and "NAME1" both land on NAME1; the later entry in the dictionary's order
            // overwrites the earlier one.
            for (const auto& [key, value] : address.entries()) fields[addressColumn(key)] = value;
            // An address without a short description is known by its name.
            if (textOrEmpty(fields["SHORTDESCRIPTION"]).empty() && !textOrEmpty(fields["NAME1"]).empty())
                fields["SHORTDESCRIPTION"] = fields["NAME1"];
            // The operator[] lookups above insert these two keys even when the caller gave
            // neither; erasing empty values keeps them out of the column list.
            if (fields["SHORTDESCRIPTION"].isEmpty()) fields.erase("SHORTDESCRIPTION");
            if (fields["NAME1"].isEmpty()) fields.erase("NAME1");

            auto connection = Sls_GetOpenConnection(Sls_ConnectionString());
            Transaction transaction(*connection);
            const Variant highest = host::firstField(
                connection->query("SELECT MAX(ADDRESSID) AS HIGHEST FROM ADDRESS"), "HIGHEST");
            // An empty table gives a Null MAX, so the first id is 1; with a highest id of 205 the
            // new address gets 206.
            newId = highest.isNull() ? 1 : highest.toInt32() + 1;
            std::string names = "ADDRESSID, BUSINESSPARTNERID", marks = "?, ?";
            std::vector<Variant> values = {newId, businessPartnerId};
            // std::map walks columns in sorted name order, and values is filled in the same pass,
            // so each placeholder lines up with its column.
            for (const auto& [column, value] : fields) {
                names += ", " + column;
                marks += ", ?";
                values.push_back(value);
            }
            connection->execute("INSERT INTO ADDRESS (" + names + ") VALUES (" + marks + ")", values);
            // The commit comes before the connection is released.
            transaction.commit();
            Sls_CloseConnection(connection);
        },
        [&]() -> Info { return "BPID: " + std::to_string(businessPartnerId); });
    return newId;
}

}  // namespace qel
