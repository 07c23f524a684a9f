#include "export/xml_order_export.h"

#include <filesystem>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "export/export_lookups.h"
#include "export/export_marking.h"
#include "export/export_text.h"
#include "export/freight_line.h"
#include "export/order_batch.h"
#include "export/web_order_export.h"
#include "lib/error_handling.h"
#include "lib/guard.h"
#include "lib/host/business_partner.h"
#include "lib/host/order.h"
#include "lib/host/product.h"
#include "lib/host/sales_parameter.h"
#include "lib/sales.h"
#include "lib/sales_xml.h"
#include "platform/process/clock.h"
#include "platform/db/connection.h"
#include "platform/process/progress.h"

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

// The file's path with its file name replaced by the current time: where a copy of an existing
// export file waits while the new orders are merged into it. A name an earlier failed merge left
// behind is never reused ("-2", "-3", ... follow the time).
std::string movedAsidePath(const std::string& file) {
    size_t at = file.rfind('/');
    if (at == std::string::npos) at = file.rfind('\\');
    const std::string stem = (at == std::string::npos ? std::string() : file.substr(0, at + 1)) +
                             formatDate(now(), "yyyymmddhhmmss");
    std::string path = stem + ".xml";
    std::error_code ignored;
    for (int n = 2; fs::exists(path, ignored); ++n) path = stem + "-" + std::to_string(n) + ".xml";
    return path;
}

void AddFreightLine(double freightTotal, Recordset& lines, ExportLookups* lookups) {
    guardLog("WebOrderExport.AddFreightLine", [&] {
        if (lookups == nullptr) return appendFreightLine(freightTotal, lines);
        appendFreightLine(freightTotal, lines, lookups->salesParameter("FreightPartNumber"),
                          lookups->salesParameter("Freight Unit-code"));
    });
}

// An element's value: a text passes the export's one filter; numbers, dates and Null go as they are.
Variant exportValue(const Variant& value) {
    return value.isText() ? Variant(exportText(value.toText())) : value;
}

// Order forms read at a time.
constexpr size_t kLoadOrders = 200;

}  // namespace

int32_t XmlOrderExport::XmlExportOrders(Dictionary& orders, const std::string& bisid,
                                        const std::string& file) {
    int32_t total = 0;
    guardRaise(
        "QelOrderProcess.WebOrderExport.XmlExportOrders()",
        [&] {
            total += RecoverSavedOrders(orders, file);
            // Each partner's orders form a group, in the order the partners first appear: the
            // group's other orders first, its first order last. An order without a partner is
            // a group of its own.
            std::vector<std::vector<std::string>> groups;
            std::vector<std::string> firsts;
            std::unordered_map<std::string, size_t> groupOfPartner;
            for (const auto& [orderId, partner] : orders.entries()) {
                if (!partner.isNull()) {
                    const auto [found, added] = groupOfPartner.emplace(partner.toText(), groups.size());
                    if (!added) {
                        groups[found->second].push_back(orderId);
                        continue;
                    }
                }
                groups.emplace_back();
                firsts.push_back(orderId);
            }
            orders = Dictionary();
            for (size_t g = 0; g < groups.size() && lastFailure_.empty(); ++g) {
                groups[g].push_back(firsts[g]);
                total += XmlExportOrdersToFile(groups[g], file);
            }
        },
        [&]() -> Info { return "BisID= " + bisid; });
    return total;
}

int32_t XmlOrderExport::XmlExportOrdersToFile(const std::vector<std::string>& orderIds,
                                              const std::string& file) {
    int32_t exported = 0;
    // The copy of the earlier file kept while the group is merged. The file itself stays under its
    // name until the merged document replaces it whole, so that a failed merge or a run killed
    // midway never takes the orders of earlier runs out of the file the backend reads.
    std::string movedAside;
    // Failures while the file is saved or the orders marked stop the export; an order that
    // cannot be built stops only its group.
    bool writing = false;
    guardLog(
        kToFileMethod,
        [&] {
            XmlNode parent;
            std::unique_ptr<XmlDocument> document = OpenGroupDocument(file, parent, movedAside);
            auto built = BuildGroup(orderIds, *document, parent, file);
            writing = true;
            exported = SaveAndMarkGroup(std::move(document), parent, built, file, movedAside);
        },
        [&]() -> Info {
            if (writing && lastFailure_.empty()) lastFailure_ = currentFailure().Description;
            std::error_code ignored;
            fs::remove(file + ".before", ignored);
            std::string info = "XML export of orders using file '" + file +
                               "' failed. The export file is defined in the 'Order Export File' (Ondrel "
                               "manager page)";
            if (!movedAside.empty()) info += ", original Order file is stored in: " + movedAside;
            return info;
        });
    return exported;
}

std::unique_ptr<XmlDocument> XmlOrderExport::OpenGroupDocument(const std::string& file, XmlNode& parent,
                                                               std::string& movedAside) {
    // The document this run saved last is still the file's content: it is used as it is instead
    // of being read back.
    std::unique_ptr<XmlDocument> document = TakeSavedDocument(file);
    if (document) {
        parent = document->selectSingleNode(std::string("BizTalk/Body/") + kMessageName);
        return document;
    }
    document = std::make_unique<XmlDocument>();
    if (!fs::exists(file)) {
        parent = XML_BizTalk081Message(*document, kMessageName, kMessageNamespace);
        return document;
    }
    const std::string aside = movedAsidePath(file);
    fs::copy_file(file, aside);
    movedAside = aside;
    if (!document->load(file))
        raiseFailure(document->parseError().errorCode, "XMLDom parser failure: " + document->parseError().reason);
    parent = document->selectSingleNode(std::string("BizTalk/Body/") + kMessageName);
    if (parent.isNull()) RaiseErrorNumber(kBizTalkTagsMissing, "Mandatory Biztalk xml tags not found");
    return document;
}

std::vector<std::pair<std::string, XmlNode>> XmlOrderExport::BuildGroup(const std::vector<std::string>& orderIds,
                                                                        XmlDocument& document, XmlNode& parent,
                                                                        const std::string& file) {
    // The forms are read a slice at a time in a few statements; when that fails, each order of
    // the slice is loaded on its own and fails on its own.
    std::vector<std::pair<std::string, XmlNode>> built;
    Progress progress("export " + fs::path(file).filename().string(), orderIds.size());
    forEachLoadedSlice(connectionString_, orderIds, kLoadOrders, false, [&](const auto& slice, const OrderBatch* batch) {
        const CurrentBatch current(batch_, batch);
        for (const std::string& orderId : slice) {
            XmlNode order = XmlOrderFormToDOMDoc(orderId, document, parent);
            progress.advance();
            if (order.isNull()) {
                LogError(kToFileMethod, "Order export failed for OrderID: " + orderId);
            } else {
                built.emplace_back(orderId, order);
            }
        }
        return true;
    });
    return built;
}

int32_t XmlOrderExport::SaveAndMarkGroup(std::unique_ptr<XmlDocument> document, XmlNode& parent,
                                         std::vector<std::pair<std::string, XmlNode>>& built,
                                         const std::string& file, std::string& movedAside) {
    // The file first, the statuses after it: an order marked exported is in the file. The file as
    // it was stays linked beside it until the group is marked.
    const std::string before = file + ".before";
    std::error_code ignored;
    fs::remove(before, ignored);
    const bool hadFile = fs::exists(file, ignored);
    // A file system without hard links only loses the quick way back (see takeOut).
    bool linked = false;
    if (hadFile) {
        std::error_code linkError;
        fs::create_hard_link(file, before, linkError);
        linked = !linkError;
    }
    SaveInPlace(*document, file);
    if (!movedAside.empty()) {
        // The merged file holds everything the earlier one did; a copy that cannot be removed is
        // only noted, the orders of this group still have to be marked.
        std::error_code removeError;
        if (!fs::remove(movedAside, removeError)) {
            LogWarning(kToFileMethod, "The earlier order file " + movedAside + " is merged into '" + file +
                                          "' but could not be removed");
        }
        movedAside.clear();
    }
    std::vector<std::string> builtIds;
    for (const auto& [orderId, order] : built) builtIds.push_back(orderId);
    bool putBack = false;
    const MarkResult result = marking().mark(builtIds, [&](const OrderIdSet& unmarked) {
        // An order left unmarked must not stay in the file. When none is left, the file as it was
        // comes back whole (or goes, when there was none).
        if (unmarked.size() == built.size() && (linked || !hadFile)) {
            if (hadFile) {
                fs::rename(before, file);
            } else {
                fs::remove(file);
            }
            putBack = true;
            return;
        }
        for (auto& [orderId, order] : built) {
            if (unmarked.count(orderId) != 0) parent.removeChild(order);
        }
        SaveInPlace(*document, file);
    });
    fs::remove(before, ignored);
    if (!result.takenOut) {
        lastFailure_ = "orders not marked exported could not be taken out of '" + file + "'";
    } else if (!result.failure.empty()) {
        lastFailure_ = "the orders of a group could not be marked exported: " + result.failure;
    }
    for (const auto& [orderId, order] : built) {
        if (result.failed.count(orderId) != 0) LogError(kToFileMethod, "Order export failed for OrderID: " + orderId);
    }
    if (result.takenOut && !putBack) KeepSavedDocument(std::move(document), file);
    return static_cast<int32_t>(result.marked.size());
}

XmlNode XmlOrderExport::XmlOrderFormToDOMDoc(const std::string& orderId, XmlDocument& document,
                                             XmlNode& parent) {
    XmlNode order;
    guardRaise(
        "QelOrderProcess.WebOrderExport.XmlOrderFormToDOMDoc()",
        [&] {
            std::shared_ptr<OrderForm> form =
                batch_ != nullptr && batch_->has(orderId)
                    ? batch_->form(orderId)
                    : Sls_GetComponent<IOrder>(kOrderProgId)->LoadOrderForm(orderId);
            if (!form) raiseFailure(exporterr::MissingOrderInfo, exporterr::MissingOrderInfoText);
            const Recordset& header = form->header;
            if (header.eof()) raiseFailure(exporterr::MissingOrderHeader, exporterr::MissingOrderHeaderText);

            XmlNode element = XML_NewNode(document, parent, "Order");
            AddOrderHeader(document, element, header);
            XmlNode lineElements = XML_NewNode(document, element, "OrderLines");
            Recordset& lines = form->lines;
            if (!lines.isEmpty()) {
                if (isCreditCardPayment(header.field("WEBPAYMENTMETHOD"))) {
                    AddFreightLine(header.field("FREIGHTTOTAL").toDouble(), lines, lookups_);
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
    auto add = [&](const char* name, const Variant& value) {
        XML_NewNode(document, element, name, exportValue(value));
    };
    add("order_id", header.field("ORDERID"));
    add("order_date", header.field("ORDERDATE"));
    add("userCN", CommonName(textOrEmpty(header.field("USERID"))));
    add("currency_code", header.field("CURRENCYCODE"));
    add("customer_name", header.field("CUSTOMERNAME"));
    add("order_discount", header.field("DISCOUNTPERC"));
    add("carrier_code", header.field("CARRIERCODE"));
    add("order_name", header.field("ORDERLISTNAME"));
    add("order_subtotal", Variant());
    add("total_discount", Variant());
    add("tax_total", header.field("TAXTOTAL"));
    add("order_total", Variant());

    for (const auto& [prefix, addressColumn] :
         {std::pair{"bill_to_", "BILLINGADDRESSID"}, std::pair{"ship_to_", "SHIPPINGADDRESSID"}}) {
        Recordset address = PartnerAddress(header.field(addressColumn));
        for (const auto& [suffix, column] : kAddressElements) {
            add((std::string(prefix) + suffix).c_str(), address.field(column));
        }
    }
}

void XmlOrderExport::AddOrderLine(XmlDocument& document, XmlNode& lines, const Recordset& line,
                                  const Recordset& header) {
    XmlNode element = XML_NewNode(document, lines, "Orderline");
    auto add = [&](const char* name, const Variant& value) {
        XML_NewNode(document, element, name, exportValue(value));
    };
    add("Quantity", line.field("QUANTITY"));
    add("list_price", line.field("PRICE"));
    add("discount", line.field("DISCOUNTAMOUNT"));
    add("discount_percentage", line.field("DISCOUNTPERC"));

    Variant addressDescription("");
    const Variant& addressId = line.field("ADDRESSID");
    const Variant& shippingAddressId = header.field("SHIPPINGADDRESSID");
    if (hasValue(addressId) && !shippingAddressId.isNull() &&
        addressId.toText() != shippingAddressId.toText()) {
        Recordset address = PartnerAddress(addressId);
        addressDescription = address.field("SHORTDESCRIPTION");
    }
    add("address_description", addressDescription);
    add("unit_code", line.field("UNITCODE"));
    add("partnumber", line.field("PARTNUMBER"));

    Variant productDescription("");
    const Variant& productId = line.field("PRODUCTID");
    if (hasValue(productId)) {
        const std::vector<Variant> product =
            lookups_ != nullptr ? lookups_->product(productId)
                                : Sls_GetComponent<IProduct>(kProductProgId)->GetProduct(productId);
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

std::unique_ptr<XmlDocument> XmlOrderExport::TakeSavedDocument(const std::string& file) {
    std::unique_ptr<XmlDocument> document = std::move(saved_);
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (!document || error || file != savedFile_ || size != savedSize_ ||
        fs::last_write_time(file, error) != savedTime_ || error) {
        return nullptr;
    }
    return document;
}

void XmlOrderExport::KeepSavedDocument(std::unique_ptr<XmlDocument> document, const std::string& file) {
    std::error_code error;
    savedSize_ = fs::file_size(file, error);
    if (!error) savedTime_ = fs::last_write_time(file, error);
    if (error) return;
    saved_ = std::move(document);
    savedFile_ = file;
}

std::string XmlOrderExport::CommonName(const std::string& userId) {
    if (lookups_ != nullptr) {
        if (std::optional<std::string> kept = lookups_->text("user", userId)) return *kept;
    }
    std::string commonName = GetUserCommonName(userId, membership_);
    if (lookups_ != nullptr) lookups_->keepText("user", userId, commonName);
    return commonName;
}

Recordset XmlOrderExport::PartnerAddress(const Variant& addressId) {
    if (lookups_ != nullptr) return lookups_->partnerAddress(addressId);
    return Sls_GetComponent<IBusinessPartner>(kBusinessPartnerProgId)->GetAddress(addressId);
}

ExportMarking XmlOrderExport::marking() const {
    return ExportMarking(connectionString_, std::nullopt,
                         "QelOrderProcess.WebOrderExport.XmlUpdateOrderStatus()");
}

int32_t XmlOrderExport::RecoverSavedOrders(Dictionary& orders, const std::string& file) {
    std::error_code missing;
    if (orders.empty() || !fs::exists(file, missing)) return 0;
    XmlDocument document;
    // A file that does not parse is reported by the merge itself.
    if (!document.load(file)) return 0;
    const std::string orderPath = std::string("BizTalk/Body/") + kMessageName + "/Order";
    std::vector<std::string> saved;
    std::unordered_set<std::string> seen;
    for (const XmlNode& order : document.selectNodes(orderPath)) {
        std::string orderId = order.selectSingleNode("OrderHeader/order_id").text();
        if (orders.exists(orderId) && seen.insert(orderId).second) saved.push_back(std::move(orderId));
    }
    if (saved.empty()) return 0;
    const MarkResult result = marking().recoverWritten(
        saved, file, "QelOrderProcess.WebOrderExport.XmlExportOrders()", [&](const OrderIdSet& unmarked) {
            XmlNode parent = document.selectSingleNode(std::string("BizTalk/Body/") + kMessageName);
            for (XmlNode order : document.selectNodes(orderPath)) {
                if (unmarked.count(order.selectSingleNode("OrderHeader/order_id").text()) != 0)
                    parent.removeChild(order);
            }
            SaveInPlace(document, file);
        });
    // Orders marked, or moved on by someone else meanwhile, are not added again; so is an order
    // whose element could not be taken out (it stays at 0 for the next run).
    Dictionary remaining;
    for (const auto& [orderId, partner] : orders.entries()) {
        if (result.marked.count(orderId) != 0 || result.moved.count(orderId) != 0) continue;
        if (!result.takenOut && result.failed.count(orderId) != 0) continue;
        remaining.add(orderId, partner);
    }
    orders = std::move(remaining);
    return static_cast<int32_t>(result.marked.size());
}

void XmlOrderExport::SaveInPlace(const XmlDocument& document, const std::string& file) {
    // The document is written whole beside the file and renamed over it (XmlDocument::save).
    document.save(file);
}

}  // namespace qel
