#include "export/xml_order_export.h"

#include <filesystem>
#include <utility>

#include "export/freight_line.h"
#include "export/web_order_export.h"
#include "lib/error_handling.h"
#include "lib/guard.h"
#include "lib/host/business_partner.h"
#include "lib/host/order.h"
#include "lib/host/product.h"
#include "lib/host/sales_parameter.h"
#include "lib/sales.h"
#include "lib/sales_xml.h"
#include "platform/clock.h"
#include "platform/connection.h"

namespace qel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMessageName = "QelSalesOrders";
constexpr const char* kMessageNamespace = "urn:schemas-biztalk-org:norda-com/QelSalesOrders";
constexpr const char* kToFileMethod = "QelOrderProcess.WebOrderExport.XmlExportOrdersToFile()";

// The ten address columns, in the order of the bill_to_ and ship_to_ elements.
constexpr std::pair<const char*, const char*> kAddressElements[] = {{"description", "SHORTDESCRIPTION"},
                                                                    {"name1", "NAME1"},
                                                                    {"name2", "NAME2"},
                                                                    {"street1", "STREET1"},
                                                                    {"street2", "STREET2"},
                                                                    {"city1", "CITY1"},
                                                                    {"city2", "CITY2"},
                                                                    {"state", "STATEPROVINCE"},
                                                                    {"country", "COUNTRYCODE"},
                                                                    {"zipcode", "ZIPCODE"}};

bool hasValue(const Variant& value) {
    return !value.isNull() && !value.isEmpty() && value.toText() != "";
}

// The file's path with its file name replaced by the current time: where an existing export
// file waits while the new orders are merged into it.
std::string movedAsidePath(const std::string& file) {
    size_t at = file.rfind('/');
    if (at == std::string::npos) at = file.rfind('\\');
    const std::string folder = at == std::string::npos ? std::string() : file.substr(0, at + 1);
    return folder + formatDate(now(), "yyyymmddhhmmss") + ".xml";
}

void AddFreightLine(double freightTotal, Recordset& lines) {
    guardLog("WebOrderExport.AddFreightLine", [&] { appendFreightLine(freightTotal, lines); });
}

// Removes a file left behind by a save that did not finish.
class PartialFile {
public:
    explicit PartialFile(std::string path) : path_(std::move(path)) {}
    ~PartialFile() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove(path_, ignored);
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    void keep() { path_.clear(); }

private:
    std::string path_;
};

}  // namespace

int32_t XmlOrderExport::XmlExportOrders(Dictionary& orders, const std::string& bisid,
                                        const std::string& file) {
    int32_t total = 0;
    guardRaise(
        "QelOrderProcess.WebOrderExport.XmlExportOrders()",
        [&] {
            while (!orders.empty()) {
                // The first order's partner forms a group: its other orders first, the first last.
                const auto [firstId, partner] = orders.entries().front();
                std::vector<std::string> group;
                for (const auto& [orderId, orderPartner] : orders.entries()) {
                    if (orderId != firstId && !partner.isNull() && orderPartner == partner)
                        group.push_back(orderId);
                }
                for (const std::string& orderId : group) orders.remove(orderId);
                group.push_back(firstId);
                orders.remove(firstId);
                total += XmlExportOrdersToFile(group, file);
            }
        },
        [&]() -> Info { return "BisID= " + bisid; });
    return total;
}

int32_t XmlOrderExport::XmlExportOrdersToFile(const std::vector<std::string>& orderIds,
                                              const std::string& file) {
    int32_t exported = 0;
    std::string movedAside;  // the earlier file's path while it is not back under its own name
    guardLog(
        kToFileMethod,
        [&] {
            XmlDocument document;
            XmlNode parent;
            if (fs::exists(file)) {
                const std::string aside = movedAsidePath(file);
                // Never overwrite a file an earlier failed merge left under that name.
                if (fs::exists(aside)) {
                    raiseFailure(errnum::PathFileAccess,
                                 "Path/File access error: " + aside + " already exists");
                }
                fs::rename(file, aside);
                movedAside = aside;
                if (!document.load(aside)) {
                    raiseFailure(document.parseError().errorCode,
                                 "XMLDom parser failure: " + document.parseError().reason);
                }
                parent = document.selectSingleNode(std::string("BizTalk/Body/") + kMessageName);
                if (parent.isNull()) {
                    RaiseErrorNumber(kBizTalkTagsMissing, "Mandatory Biztalk xml tags not found");
                }
            } else {
                parent = XML_BizTalk081Message(document, kMessageName, kMessageNamespace);
            }

            std::vector<std::pair<std::string, XmlNode>> built;
            for (const std::string& orderId : orderIds) {
                XmlNode order = XmlOrderFormToDOMDoc(orderId, document, parent);
                if (order.isNull()) {
                    LogError(kToFileMethod, "Order export failed for OrderID: " + orderId);
                } else {
                    built.emplace_back(orderId, order);
                }
            }

            // The file first, the statuses after it: an order marked exported is in the file.
            SaveInPlace(document, file);
            if (!movedAside.empty()) {
                // The merged file holds everything the earlier one did; a copy that cannot be
                // removed is only noted, the orders of this group still have to be marked.
                std::error_code removeError;
                if (!fs::remove(movedAside, removeError)) {
                    LogWarning(kToFileMethod, "The earlier order file " + movedAside + " is merged into '" +
                                                  file + "' but could not be removed");
                }
                movedAside.clear();
            }
            bool dropped = false;
            for (const auto& [orderId, order] : built) {
                if (XmlUpdateOrderStatus(orderId, OrderStatus::Exported)) {
                    ++exported;
                } else {
                    parent.removeChild(order);
                    dropped = true;
                    LogError(kToFileMethod, "Order export failed for OrderID: " + orderId);
                }
            }
            // An order left at status 0 is exported again next run: it must not stay in the file.
            if (dropped) SaveInPlace(document, file);
        },
        [&]() -> Info {
            std::string info = "XML export of orders using file '" + file +
                               "' failed. The export file is defined in the 'Order Export File' (Ondrel "
                               "manager page)";
            if (!movedAside.empty()) info += ", original Order file is stored in: " + movedAside;
            return info;
        });
    return exported;
}

XmlNode XmlOrderExport::XmlOrderFormToDOMDoc(const std::string& orderId, XmlDocument& document,
                                             XmlNode& parent) {
    XmlNode order;
    guardRaise(
        "QelOrderProcess.WebOrderExport.XmlOrderFormToDOMDoc()",
        [&] {
            std::shared_ptr<OrderForm> form = Sls_GetComponent<IOrder>(kOrderProgId)->LoadOrderForm(orderId);
            if (!form) raiseFailure(exporterr::MissingOrderInfo, exporterr::MissingOrderInfoText);
            const Recordset& header = form->header;
            if (header.eof()) raiseFailure(exporterr::MissingOrderHeader, exporterr::MissingOrderHeaderText);

            XmlNode element = XML_NewNode(document, parent, "Order");
            AddOrderHeader(document, element, header);
            XmlNode lineElements = XML_NewNode(document, element, "OrderLines");
            Recordset& lines = form->lines;
            if (!lines.isEmpty()) {
                if (isCreditCardPayment(header.field("WEBPAYMENTMETHOD"))) {
                    AddFreightLine(header.field("FREIGHTTOTAL").toDouble(), lines);
                }
                for (lines.moveFirst(); !lines.eof(); lines.moveNext()) {
                    AddOrderLine(document, lineElements, lines, header);
                }
            }
            order = element;
        },
        [&]() -> Info { return "OrderId = " + orderId; });
    return order;
}

void XmlOrderExport::AddOrderHeader(XmlDocument& document, XmlNode& order, const Recordset& header) {
    XmlNode element = XML_NewNode(document, order, "OrderHeader");
    auto add = [&](const char* name, const Variant& value) { XML_NewNode(document, element, name, value); };
    add("order_id", header.field("ORDERID"));
    add("order_date", header.field("ORDERDATE"));
    add("userCN", GetUserCommonName(textOrEmpty(header.field("USERID")), membership_));
    add("currency_code", header.field("CURRENCYCODE"));
    add("customer_name", header.field("CUSTOMERNAME"));
    add("order_discount", header.field("DISCOUNTPERC"));
    add("carrier_code", header.field("CARRIERCODE"));
    add("order_name", header.field("ORDERLISTNAME"));
    add("order_subtotal", Variant());
    add("total_discount", Variant());
    add("tax_total", header.field("TAXTOTAL"));
    add("order_total", Variant());

    auto partners = Sls_GetComponent<IBusinessPartner>(kBusinessPartnerProgId);
    for (const auto& [prefix, addressColumn] :
         {std::pair{"bill_to_", "BILLINGADDRESSID"}, std::pair{"ship_to_", "SHIPPINGADDRESSID"}}) {
        Recordset address = partners->GetAddress(header.field(addressColumn));
        for (const auto& [suffix, column] : kAddressElements) {
            add((std::string(prefix) + suffix).c_str(), address.field(column));
        }
    }
}

void XmlOrderExport::AddOrderLine(XmlDocument& document, XmlNode& lines, const Recordset& line,
                                  const Recordset& header) {
    XmlNode element = XML_NewNode(document, lines, "Orderline");
    auto add = [&](const char* name, const Variant& value) { XML_NewNode(document, element, name, value); };
    add("Quantity", line.field("QUANTITY"));
    add("list_price", line.field("PRICE"));
    add("discount", line.field("DISCOUNTAMOUNT"));
    add("discount_percentage", line.field("DISCOUNTPERC"));

    Variant addressDescription("");
    const Variant& addressId = line.field("ADDRESSID");
    const Variant& shippingAddressId = header.field("SHIPPINGADDRESSID");
    if (hasValue(addressId) && !shippingAddressId.isNull() &&
        addressId.toText() != shippingAddressId.toText()) {
        Recordset address = Sls_GetComponent<IBusinessPartner>(kBusinessPartnerProgId)->GetAddress(addressId);
        addressDescription = address.field("SHORTDESCRIPTION");
    }
    add("address_description", addressDescription);
    add("unit_code", line.field("UNITCODE"));
    add("partnumber", line.field("PARTNUMBER"));

    Variant productDescription("");
    const Variant& productId = line.field("PRODUCTID");
    if (hasValue(productId)) {
        const std::vector<Variant> product =
            Sls_GetComponent<IProduct>(kProductProgId)->GetProduct(productId);
        if (product.size() < 5)
            raiseFailure(errnum::ItemNotFound, "Product " + productId.toText() + " not found");
        productDescription = product[4];
    }
    add("product_description", productDescription);
    add("line_total", line.field("AMOUNT"));
    add("line_tax", line.field("LINETAX"));
    add("tax_code", line.field("TAXCODE"));
    add("tax_percentage", line.field("TAXPERCENTAGE"));
}

bool XmlOrderExport::XmlUpdateOrderStatus(const std::string& orderId, OrderStatus status) {
    bool updated = false;
    guardLog("QelOrderProcess.WebOrderExport.XmlUpdateOrderStatus()", [&] {
        Connection connection;
        connection.open(connectionString_);
        connection.execute("UPDATE ORDERHEADER SET ORDERSTATUS = ? WHERE ORDERID = ?",
                           {Variant(toNumber(status)), orderId});
        updated = true;
    });
    return updated;
}

void XmlOrderExport::SaveInPlace(const XmlDocument& document, const std::string& file) {
    const std::string partial = file + ".saving";
    PartialFile cleanup(partial);
    document.save(partial);
    fs::rename(partial, file);
    cleanup.keep();
}

}  // namespace qel
