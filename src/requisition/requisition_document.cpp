/*
 * Builds a BizTalk-wrapped RequisitionList XML text from RequisitionEntry values, one Requisition
 * element per entry; the batch test uses it to make its documents. An address is written only when
 * marked present, and within it only its non-empty fields. The Pricing block is written only when
 * entry.pricing is set. Every other element, including Supplier and AcknowledgementURL, is written
 * even when its value is empty.
 */
#include "requisition/requisition_document.h"

#include "lib/sales_xml.h"
#include "platform/files/xml_document.h"

namespace qel {
namespace {

void addAddress(XmlDocument& document, XmlNode& parent, const std::string& name,
                const RequisitionAddress& address) {
    // An absent address produces no element at all, which differs from an address element with no
    // fields.
    if (!address.present) return;
    XmlNode element = XML_NewNode(document, parent, name);
    // Pairs each element name with its field, so the four fields are written in this fixed order.
    const std::pair<const char*, const std::string*> fields[] = {{"NAME1", &address.name1},
                                                                 {"STREET1", &address.street1},
                                                                 {"CITY1", &address.city1},
                                                                 {"COUNTRYCODE", &address.countryCode}};
    for (const auto& [field, value] : fields) {
        if (!value->empty()) XML_NewNode(document, element, field, *value);
    }
}

}  // namespace

std::string requisitionDocument(const std::vector<RequisitionEntry>& entries) {
    XmlDocument document;
    // Each Requisition element is added under the node this call returns.
    XmlNode body =
        XML_BizTalk081Message(document, "RequisitionList", "urn:schemas-biztalk-org:norda-com/Requisition");
    for (const RequisitionEntry& entry : entries) {
        XmlNode requisition = XML_NewNode(document, body, "Requisition");
        XML_NewNode(document, requisition, "Id", entry.id);
        XmlNode requisitioner = XML_NewNode(document, requisition, "Requisitioner");
        XML_NewNode(document, requisitioner, "CommonName", entry.commonName);
        XML_NewNode(document, requisitioner, "ShopperID", entry.shopperId);
        XML_NewNode(document, requisitioner, "BusinessPartnerID", entry.businessPartnerId);
        XML_NewNode(document, requisition, "SupplierPartNumber", entry.partNumber);
        addAddress(document, requisition, "BillToAddress", entry.billTo);
        addAddress(document, requisition, "DeliveryAddress", entry.deliverTo);
        // Supplier is always written, so an entry without shipFrom still gets an empty Supplier
        // element.
        XmlNode supplier = XML_NewNode(document, requisition, "Supplier");
        addAddress(document, supplier, "ShipFromAddress", entry.shipFrom);
        // Without pricing, the entry has no Pricing element at all, not one with empty values.
        if (entry.pricing) {
            XmlNode pricing = XML_NewNode(document, requisition, "Pricing");
            XML_NewNode(document, pricing, "Currency", entry.currency);
            XML_NewNode(document, pricing, "UnitCost", entry.unitCost);
            XML_NewNode(document, pricing, "DiscountAmount", entry.discountAmount);
        }
        XML_NewNode(document, requisition, "Quantity", entry.quantity);
        XML_NewNode(document, requisition, "DateRequired", entry.dateRequired);
        XML_NewNode(document, requisition, "Unit", entry.unit);
        XML_NewNode(document, requisition, "AcknowledgementURL", entry.acknowledgementUrl);
    }
    // An empty entries vector gives a list with no Requisition element.
    return document.xml();
}

}  // namespace qel
