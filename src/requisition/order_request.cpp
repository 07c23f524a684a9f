// An order request: the basket as a BizTalk order request, form-posted to the partner's address.
#include "requisition/order_request.h"

#include "lib/guard.h"
#include "lib/host/business_partner.h"
#include "lib/host/product.h"
#include "lib/host/sales_parameter.h"
#include "lib/sales.h"
#include "lib/sales_xml.h"
#include "requisition/partner_urls.h"
#include "requisition/purvex_errors.h"

namespace qel {

void OrderRequest::SendOrderRequest(const OrderForm& basket, const OrderRequestUser& user,
                                    int32_t& timeoutSeconds) {
    // Failures raised inside carry this name in their description, as the test's check on the
    // missing-address failure shows.
    guardRaise("QelOrderProcess.Purvex.SendOrderRequest()", [&] {
        // The loop moves the lines' cursor, so it works on clones rather than on the const
        // basket's recordsets.
        Recordset header = basket.header.clone();
        Recordset lines = basket.lines.clone();
        auto partners = Sls_GetComponent<IBusinessPartner>("qelcommon.businesspartner");
        const Variant partnerId = header.field("BUSINESSPARTNERID");
        const std::string url = textOrEmpty(partners->GetOrderRequestUrl(partnerId.toInt32()));
        // A partner whose order request address is empty is refused before its allow-list is read.
        if (url.empty())
            raiseFailure(errnum::InvalidCall,
                         "Business partner " + partnerId.toText() + " has no order request address");
        // Checked now, against the list as it stands, and posted only to the addresses checked.
        PostTarget target;
        std::string reason;
        // The list is read afresh on each call; NotAllowed raises purvexUrlNotAllowed and
        // NotResolved raises the form-post failure, so only Allowed goes on to build the document.
        switch (PartnerUrls(PartnerUrls::defaultFile()).postTarget(partnerId.toInt32(), url, target, reason)) {
            case TargetCheck::Allowed:
                break;
            case TargetCheck::NotAllowed:
                RaiseErrorNumber(purvexUrlNotAllowed, "Order request address refused: " + reason);
            case TargetCheck::NotResolved:
                raiseFailure(purvexInetHttpFormPostFailure, reason);
        }

        XmlDocument document;
        // The OrderRequest element sits inside the BizTalk envelope; the test finds it at
        // BizTalk/Body/OrderRequest with this namespace as its xmlns.
        XmlNode request =
            XML_BizTalk081Message(document, "OrderRequest", "urn:schemas-biztalk-org:norda-com/OrderRequest");
        XmlNode requisitioner = XML_NewNode(document, request, "Requisitioner");
        // First and last name joined by a space: "Jane" and "Doe" give "Jane Doe".
        XML_NewNode(document, requisitioner, "GivenName", user.FirstName + " " + user.LastName);
        XML_NewNode(document, requisitioner, "CommonName", user.CN);
        XML_NewNode(document, requisitioner, "BusinessPartnerID", partnerId.toText());
        XML_NewNode(document, requisitioner, "ShopperID", header.field("USERID").toText());
        XML_NewNode(document, request, "Currency", header.field("CURRENCYCODE"));

        // An empty basket still posts a request holding only Requisitioner and Currency.
        if (!lines.isEmpty()) {
            auto product = Sls_GetComponent<IProduct>("pellan.product");
            for (lines.moveFirst(); !lines.eof(); lines.moveNext()) {
                const Dictionary item = product->GetProductItems(lines.field("SKU").toInt32());
                const auto itemOf = [&](const char* key) {
                    return RequisitionShop::GetCollectionItem(item, key);
                };
                // The home organisation parameter is read for each line and its business partner's
                // name is used as every line's SupplierID.
                const std::string home =
                    textOrEmpty(Sls_GetComponent<ISalesParameter>("ondrel.salesparameter")
                                    ->GetParameterValue("HomeOrganisation"));
                const Variant supplier = partners->GetBusinessPartnerName(Variant(home).toInt32());

                XmlNode line = XML_NewNode(document, request, "OrderRequestLine");
                XML_NewNode(document, line, "Commodity", itemOf("COMMODITYCODE"));
                const Variant contractCode = itemOf("CONTRACTCODE");
                // A Contract element appears only when the product has a contract code; its line
                // number comes from the product's NUMBER item.
                if (!contractCode.isNull()) {
                    XmlNode contract = XML_NewNode(document, line, "Contract");
                    XML_NewNode(document, contract, "ContractCode", contractCode);
                    XML_NewNode(document, contract, "ContractLine", itemOf("NUMBER"));
                }
                XML_NewNode(document, line, "ItemDescription", itemOf("PRODUCTDESCRIPTION"));
                XML_NewNode(document, line, "Quantity", lines.field("QUANTITY"));
                XML_NewNode(document, line, "Unit", itemOf("UNITCODE"));
                XML_NewNode(document, line, "SupplierID", supplier);
                XML_NewNode(document, line, "SupplierPartnumber", itemOf("PARTNUMBER"));
                // REQUESTDATE 2024-07-01 is written "07/01/2024".
                XML_NewNode(document, line, "DateRequired",
                            formatDate(lines.field("REQUESTDATE").toDate(), "mm/dd/yyyy"));
                XmlNode pricing = XML_NewNode(document, line, "Pricing");
                XML_NewNode(document, pricing, "UnitCost", lines.field("PRODUCTPRICE"));
                // The discount percentage is always written as 0; discounts go in as an amount
                // below.
                XML_NewNode(document, pricing, "DiscountPercentage", 0);
                const auto amount = [&](const char* name) {
                    // A missing column or a null value counts as 0.
                    return lines.hasField(name) && !lines.field(name).isNull() ? lines.field(name).toDouble()
                                                                               : 0.0;
                };
                // Line and order discounts are added: 1.0 and 0.5 give 1.5.
                XML_NewNode(document, pricing, "DiscountAmount",
                            amount("DISCOUNTAMOUNT") + amount("ORDERDISCOUNTAMOUNT"));
                XML_NewNode(document, pricing, "TaxPercentage", lines.field("TAXPERCENTAGE"));
            }
        }
        // The XML text goes as the form field XMLINPUT, only to the target checked above.
        poster_.InetHttpFormPost(document.xml(), "XMLINPUT", target, timeoutSeconds);
    });
}

}  // namespace qel
