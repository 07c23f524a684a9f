// Requisition intake: a BizTalk requisition document in, one web order per requisition out.
#include "requisition/requisition_intake.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <type_traits>

#include "lib/guard.h"
#include "lib/host/basket.h"
#include "lib/host/business_partner.h"
#include "lib/host/currency.h"
#include "lib/host/locale.h"
#include "lib/host/product.h"
#include "lib/host/sales_parameter.h"
#include "lib/sales.h"
#include "lib/sales_xml.h"
#include "platform/db/db_error.h"
#include "platform/process/clock.h"
#include "requisition/partner_urls.h"
#include "requisition/purvex_errors.h"
#include "requisition/requisition_checks.h"

namespace qel {
namespace {

constexpr const char* kIntakeMethod = "QelOrderProcess.Purvex.ProcessRequisition()";
constexpr const char* kOneMethod = "QelOrderProcess.Purvex.ProcessOneRequisition()";

// A required date as buying organisations write it: "mm/dd/yyyy", or "yyyy-mm-dd".
DateTime requiredDate(const std::string& text) {
    int month = 0, day = 0, year = 0;
    char rest = 0;
    std::optional<DateTime> date;
    if (std::sscanf(text.c_str(), "%d/%d/%d%c", &month, &day, &year, &rest) == 3) {
        date = DateTime{year, month, day};
    } else {
        date = DateTime::parse(trim(text));
    }
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = date && (date->year % 4 == 0 && (date->year % 100 != 0 || date->year % 400 == 0));
    if (!date || date->year < 1900 || date->year > 9999 || date->month < 1 || date->month > 12 ||
        date->day < 1 || date->day > kDays[date->month - 1] ||
        (date->month == 2 && date->day == 29 && !leap)) {
        raiseFailure(errnum::TypeMismatch, "DateRequired is not a date: '" + text + "'");
    }
    return DateTime{date->year, date->month, date->day};
}

// The bounds of a requisition line: sales parameters RequisitionMaxUnitCost,
// RequisitionMaxQuantity and RequisitionMaxDiscount when set, else the defaults.
RequisitionLimits requisitionLimits(ISalesParameter& parameters) {
    RequisitionLimits limits;
    const auto setting = [&](const char* name, auto& target) {
        const Variant value = parameters.GetParameterValue(name);
        if (value.isNull() || trim(value.toText()).empty()) return;
        double figure = 0;
        if (checkAmount(name, value.toText(), 1e15, figure).empty() && figure > 0)
            target = static_cast<std::remove_reference_t<decltype(target)>>(figure);
    };
    setting("RequisitionMaxUnitCost", limits.maxUnitCost);
    setting("RequisitionMaxQuantity", limits.maxQuantity);
    setting("RequisitionMaxDiscount", limits.maxDiscount);
    return limits;
}

// Raises when the check gave a reason.
void refuseUnless(const std::string& reason, int32_t number = purvexRequisitionError) {
    if (!reason.empty()) RaiseErrorNumber(number, reason);
}

DateTime today() {
    const DateTime current = now();
    return DateTime{current.year, current.month, current.day};
}

}  // namespace

// What a requisition asks for, checked.
struct RequisitionValues {
    std::string partNumber;
    int32_t productId = 0;
    std::string userId;
    int32_t partnerId = 0;
    int32_t quantity = 0;
    double unitCost = 0;
    double discount = 0;
    std::string acknowledgementUrl;
};

// Where a requisition's order is billed, delivered and shipped from.
struct RequisitionAddresses {
    Variant billing, delivery, shipFrom;
};

// The components and settings every requisition of a document uses: asked once per document.
struct RequisitionIntake::IntakePass {
    std::shared_ptr<IProduct> product = Sls_GetComponent<IProduct>("pellan.product");
    std::shared_ptr<IBusinessPartner> partners = Sls_GetComponent<IBusinessPartner>("qelcommon.businesspartner");
    std::shared_ptr<ISalesParameter> parameters = Sls_GetComponent<ISalesParameter>("ondrel.salesparameter");
    std::shared_ptr<IBasket> basket = Sls_GetComponent<IBasket>("ondrel.basket");
    std::shared_ptr<IOrder> order = Sls_GetComponent<IOrder>("ondrel.order");
    std::shared_ptr<ICurrency> currency = Sls_GetComponent<ICurrency>("QelCommon.Currency");
    std::shared_ptr<ILocale> locale = Sls_GetComponent<ILocale>("QelCommon.Locale");
    RequisitionLimits limits = requisitionLimits(*parameters);
    int32_t homeOrganisation = parameters->GetParameterValue("HomeOrganisation").toInt32();
    PartnerUrls partnerUrls{PartnerUrls::defaultFile()};  // read once per partner and document
    // Requisition ids of this document by partner: a second copy within one document is a
    // duplicate of the first, which is not in the database before the document's commit.
    std::set<std::pair<int32_t, std::string>> seen;
    // The document's requisition ids that are already orders (learnKnownOrders).
    std::map<std::pair<int32_t, std::string>, std::string> knownOrders;

    // What the shop's master data answers, asked once per document: products by part number,
    // partners' default addresses and carrier, currencies with their symbol.
    template <class Key, class Ask>
    static auto remembered(std::map<Key, std::invoke_result_t<Ask>>& known, const Key& key, Ask&& ask) {
        const auto found = known.find(key);
        if (found != known.end()) return found->second;
        return known.emplace(key, ask()).first->second;
    }
    int32_t productId(const std::string& partNumber) {
        return remembered(productIds_, partNumber, [&] { return product->getProductIDFromPartNum(partNumber); });
    }
    Variant defaultAddress(int32_t owner, bool postal) {
        return remembered(defaultAddresses_, std::make_pair(owner, postal), [&] {
            return postal ? partners->GetPostalAddressID(owner) : partners->GetShippingAddressID(owner);
        });
    }
    Variant carrier(int32_t partner) {
        return remembered(carriers_, partner, [&] { return partners->GetCustomerCarrier(partner); });
    }
    // A partner's address named in the document: found or made by `findOrMake` the first time.
    template <class FindOrMake>
    Variant namedAddress(int32_t owner, const std::string& name, FindOrMake&& findOrMake) {
        return remembered(namedAddresses_, std::make_pair(owner, name), findOrMake);
    }
    // "" when the shop may post to the URL for the partner, else the reason.
    std::string urlRefusal(int32_t partner, const std::string& url) {
        const std::vector<std::string>& allowed =
            remembered(allowedUrls_, partner, [&] { return partnerUrls.allowedFor(partner); });
        return PartnerUrls::refusal(partner, url, allowed);
    }
    // The currency's decimals and the symbol the order shows.
    std::pair<Variant, std::string> currencyOf(const std::string& code) {
        return remembered(currencies_, code, [&] {
            const Dictionary items = currency->GetCurrencyAsDict(code);
            currency->Release();
            return std::make_pair(items.item("DECIMALS"),
                                  items.item("EURO").toBool()
                                      ? locale->GetEuroSymbol()
                                      : locale->GetCurrencySymbol(items.item("LOCALEID").toInt32()));
        });
    }

    // The requisition's product and values, checked (with its acknowledgement URL) before
    // anything is looked up or saved.
    RequisitionValues checkedValues(const XmlNode& requisition) {
        RequisitionValues values;
        XML_GetElementText(requisition, "Requisitioner/CommonName");
        values.partNumber = XML_GetElementText(requisition, "SupplierPartNumber");
        values.productId = productId(values.partNumber);
        if (values.productId == -1)
            RaiseErrorNumber(purvexInvalidSupplierPartNumber,
                             "Cannot find the productid for BuyingPartNumber: " + values.partNumber);
        values.userId = XML_GetElementText(requisition, "Requisitioner/ShopperID");
        values.partnerId = Variant(XML_GetElementText(requisition, "Requisitioner/BusinessPartnerID")).toInt32();

        refuseUnless(checkQuantity(XML_GetElementText(requisition, "Quantity"), limits, values.quantity));
        if (requisition.selectSingleNode("Pricing").isNull())
            RaiseErrorNumber(purvexPricingTagNotFound,
                             "Tag <Pricing> not found for requestion=" + XML_GetNodeText(requisition, "Id"));
        refuseUnless(checkAmount("UnitCost", XML_GetElementText(requisition, "Pricing/UnitCost"), limits.maxUnitCost,
                                 values.unitCost));
        refuseUnless(checkAmount("DiscountAmount", XML_GetElementText(requisition, "Pricing/DiscountAmount"),
                                 limits.maxDiscount, values.discount));
        if (values.discount > values.unitCost * values.quantity)
            RaiseErrorNumber(purvexRequisitionError, "DiscountAmount is larger than the line's amount");
        values.acknowledgementUrl = XML_GetElementText(requisition, "AcknowledgementURL");
        refuseUnless(urlRefusal(values.partnerId, values.acknowledgementUrl), purvexUrlNotAllowed);
        return values;
    }

    // A requisition a buying organisation sends again must not become a second order: true (the
    // result says of which order, logged) when the partner's requisition id is already an order
    // or earlier in the document.
    bool isDuplicate(const XmlNode& requisition, int32_t partnerId, OneResult& result) {
        const std::string knownId = trim(XML_GetNodeText(requisition, "Id"));
        if (knownId.empty()) return false;
        const auto known = knownOrders.find({partnerId, knownId});
        if (known != knownOrders.end()) {
            result.duplicate = true;
            result.duplicateOf = known->second;
            LogWarning(kOneMethod, "Duplicate requisition: RequisitionID=" + knownId + " of BPID=" +
                                       std::to_string(partnerId) + " is already order " + result.duplicateOf +
                                       "; not saved again");
            return true;
        }
        if (!seen.emplace(partnerId, knownId).second) {
            result.duplicate = true;
            LogWarning(kOneMethod, "Duplicate requisition: RequisitionID=" + knownId + " of BPID=" +
                                       std::to_string(partnerId) + " is named twice in the document; saved once");
            return true;
        }
        return false;
    }

    // The billing, delivery and ship-from addresses, each found by its name or created; an
    // empty element means the owner's default address of that kind.
    RequisitionAddresses addresses(const XmlNode& requisition, int32_t partnerId) {
        const auto address = [&](const std::string& path, int32_t owner, bool postal, int32_t code,
                                 const std::string& kind) -> Variant {
            const XmlNode element = requisition.selectSingleNode(path);
            if (element.isNull()) XML_GetElementText(requisition, path);  // reports the missing element
            const std::string message = "Failure creating " + kind + " for BPID=" + std::to_string(owner);
            if (element.hasChildNodes()) {
                const std::string name = XML_GetElementText(element, "NAME1");
                return namedAddress(owner, name, [&] {
                    Variant id = partners->GetAddressIdByName(owner, name);
                    if (id.isNull() || id.toInt32() == -1) {
                        id = partners->AddNewAddressEx(owner, XML_AddressToDictionary(element));
                        if (id.toInt32() == -1) RaiseErrorNumber(code, message);
                    }
                    return id;
                });
            }
            const Variant fallback = defaultAddress(owner, postal);
            // An unknown partner has no default address: the order would lack it.
            if (fallback.isNull()) RaiseErrorNumber(code, message);
            return fallback;
        };
        RequisitionAddresses found;
        found.billing = address("BillToAddress", partnerId, true, purvexCreateBillingAddressFailure, "billingaddress");
        found.delivery =
            address("DeliveryAddress", partnerId, false, purvexCreateDeliveryAddressFailure, "deliveryaddress");
        found.shipFrom = address("Supplier/ShipFromAddress", homeOrganisation, false,
                                 purvexCreateShippingAddressFailure, "shippingaddress");
        return found;
    }

    // The order form of the requisition: its header and its one line.
    std::shared_ptr<OrderForm> orderForm(const XmlNode& requisition, const RequisitionValues& values,
                                         const RequisitionAddresses& addresses) {
        const std::string requisitionId = XML_GetElementText(requisition, "Id");
        std::shared_ptr<OrderForm> form = basket->CreateOrderForm(values.userId, values.partnerId);
        Recordset header = form->header;
        header.setField("CURRENCYCODE", XML_GetElementText(requisition, "Pricing/Currency"));
        header.setField("BUSINESSPARTNERID", values.partnerId);
        header.setField("CARRIERCODE", carrier(values.partnerId));
        header.setField("SHIPPINGADDRESSID", addresses.shipFrom);
        header.setField("USERID", values.userId);
        header.setField("BILLINGADDRESSID", addresses.billing);
        header.setField("BASKETNAME", requisitionId);
        header.setField("BASKETDATE", today());
        header.setField("BASKETTEXT", "");
        header.setField("DISCOUNTPERC", 0);
        header.setField("CUSTOMERPONUMBER", requisitionId);
        header.setField("ACKNOWLEDGEMENTURL", values.acknowledgementUrl);
        for (const char* empty : {"CUSTOMERCODE", "CUSTOMERNAME", "FREIGHTTAXCODE", "FREIGHTTAXCODEDESCRIPTION"})
            header.setField(empty, "");
        if (header.hasField("REQUISITIONID")) header.setField("REQUISITIONID", trim(requisitionId));

        const auto [decimals, symbol] = currencyOf(header.field("CURRENCYCODE").toText());
        header.setField("CURRENCYDECIMALS", decimals);
        header.setField("CURRENCYSYMBOL", symbol);

        const DateTime required = requiredDate(XML_GetElementText(requisition, "DateRequired"));
        basket->AddOrderFormItem(*form, values.productId, static_cast<double>(values.quantity), required, 0, "");
        Recordset lines = form->lines;
        lines.moveLast();
        lines.setField("PARTNUMBER", values.partNumber);
        lines.setField("PRODUCTUNITCODE", XML_GetElementText(requisition, "Unit"));
        lines.setField("ADDRESSID", addresses.delivery);
        lines.setField("PRODUCTPRICE", values.unitCost);
        lines.setField("DISCOUNTPERC", 0);
        lines.setField("DISCOUNTAMOUNT", values.discount);
        const double lineAmount =
            lines.field("PRODUCTPRICE").toDouble() * values.quantity - lines.field("DISCOUNTAMOUNT").toDouble();
        lines.setField("LINEAMOUNT", lineAmount);
        header.setField("SUBTOTAL", lineAmount);
        header.setField("TOTAL", lineAmount);

        form->header = header;
        form->lines = lines;
        return form;
    }

    // The orders the document's requisition ids already are, by partner and id: asked in a few
    // statements for the whole document before its requisitions are worked through.
    void learnKnownOrders(Connection& connection, const std::vector<XmlNode>& requisitions) {
        constexpr size_t kAtOnce = 100;
        std::map<int32_t, std::vector<std::string>> idsByPartner;
        for (const XmlNode& requisition : requisitions) {
            const std::string id = trim(XML_GetNodeText(requisition, "Id"));
            const std::string partner = trim(XML_GetNodeText(requisition, "Requisitioner/BusinessPartnerID"));
            if (id.empty() || partner.empty()) continue;
            // A partner id that is not a number is refused by the requisition's own checks.
            runGuarded([&] { idsByPartner[Variant(partner).toInt32()].push_back(id); }, [](const ErrorState&) {});
        }
        std::string sql = "SELECT REQUISITIONID, ORDERID FROM ORDERHEADER WHERE BUSINESSPARTNERID = ? AND "
                          "REQUISITIONID IN (?";
        for (size_t i = 1; i < kAtOnce; ++i) sql += ", ?";
        sql += ")";
        for (const auto& [partner, ids] : idsByPartner) {
            for (size_t from = 0; from < ids.size(); from += kAtOnce) {
                std::vector<Variant> params{partner};
                // A group of fewer names its last id again.
                for (size_t i = 0; i < kAtOnce; ++i) params.emplace_back(ids[std::min(from + i, ids.size() - 1)]);
                for (Recordset known = connection.query(sql, params); !known.eof(); known.moveNext())
                    knownOrders.emplace(std::make_pair(partner, known.field("REQUISITIONID").toText()),
                                        known.field("ORDERID").toText());
            }
        }
    }

private:
    std::map<std::string, int32_t> productIds_;
    std::map<std::pair<int32_t, bool>, Variant> defaultAddresses_;
    std::map<int32_t, Variant> carriers_;
    std::map<int32_t, std::vector<std::string>> allowedUrls_;
    std::map<std::pair<int32_t, std::string>, Variant> namedAddresses_;
    std::map<std::string, std::pair<Variant, std::string>> currencies_;
};

std::string requisitionFailureReason(const std::string& description) {
    const size_t at = description.rfind(" DESC: ");
    if (at == std::string::npos) return description;
    const auto line = [&](size_t start) {
        std::string text = description.substr(start, description.find("\r\n", start) - start);
        if (!text.empty() && text.back() == '.') text.pop_back();
        return text;
    };
    std::string text = line(at + 7);
    // The information given with it, when there was some ("Error retrieving XMLDom element: <Id>").
    const size_t next = description.find("\r\n", at);
    // The requisition's own id the caller knows already.
    if (next != std::string::npos && description.compare(next + 2, 7, " INFO: ") == 0 &&
        description.compare(next + 9, 14, "RequisitionID=") != 0)
        text += ": " + line(next + 9);
    return text;
}

RequisitionOutcome RequisitionIntake::ProcessRequisition(const std::string& xmlText,
                                                         const RequisitionPolicy& policy) {
    RequisitionOutcome outcome;
    guardRaise(kIntakeMethod, [&] {
        // Text that is not UTF-8 would be saved and then break every reader of the order.
        if (!isValidUtf8(xmlText)) RaiseErrorNumber(purvexInvalidText, "The document is not valid UTF-8");
        Connection connection;
        XmlDocument document;
        document.loadXml(xmlText);
        if (document.parseError().errorCode != 0)
            RaiseErrorNumber(purvexXMLDomFailure, "XMLDom parser failure: " + document.parseError().reason);
        connection.open(shop_.ConnectionString());
        const std::vector<XmlNode> requisitions =
            document.selectNodes("BizTalk/Body/RequisitionList/Requisition");
        if (requisitions.empty())
            RaiseErrorNumber(purvexNoRequisitionsFound,
                             "No BizTalk compliant requisitions found in xml stream");
        if (policy.partner) {
            for (const XmlNode& requisition : requisitions) {
                const std::string named = trim(XML_GetNodeText(requisition, "Requisitioner/BusinessPartnerID"));
                if (named != std::to_string(*policy.partner))
                    RaiseErrorNumber(purvexForeignPartner,
                                     "Requisition " + XML_GetNodeText(requisition, "Id") +
                                         " names business partner '" + named + "'; this token speaks for " +
                                         std::to_string(*policy.partner) + " only");
            }
        }

        // Every requisition is checked and turned into an order form first; the forms are then
        // saved in one transaction (a savepoint each), so that a document costs one durable
        // commit and the orders the answer names are saved by it or none is. Nothing is saved
        // before that commit: a database failure on the way fails the document as a whole.
        IntakePass pass;
        runGuarded([&] { pass.learnKnownOrders(connection, requisitions); },
                   [&](const ErrorState&) { RaiseErrorNumber(purvexDatabaseFailure, "The shop's database failed"); });
        struct Pending {
            std::string requisitionId;
            std::shared_ptr<OrderForm> form;
        };
        std::vector<Pending> pending;
        std::vector<size_t> duplicatesInDocument;  // refused entries naming an earlier pending one
        const auto databaseFailed = [&](const std::vector<ConnectionErrorEntry>& errors) {
            for (const ConnectionErrorEntry& error : errors) {
                if (!isValueError(connection.dialect(), error.nativeError)) return true;
            }
            return false;
        };
        for (const XmlNode& requisition : requisitions) {
            const std::string id = XML_GetNodeText(requisition, "Id");
            std::vector<ConnectionErrorEntry> databaseErrors;
            DbErrorRecorder recorder(databaseErrors, true);
            runGuarded(
                [&] {
                    OneResult one = ProcessOneRequisition(requisition, pass);
                    if (one.duplicate) {
                        outcome.refused.push_back(
                            {id, purvexRequisitionError,
                             one.duplicateOf.empty()
                                 ? "Requisition " + id + " is named twice in the document"
                                 : "Requisition " + id + " is already order " + one.duplicateOf,
                             true});
                        if (one.duplicateOf.empty()) duplicatesInDocument.push_back(outcome.refused.size() - 1);
                    } else {
                        pending.push_back({id, std::move(one.form)});
                    }
                },
                // Logged by ProcessOneRequisition; the next requisition goes on, unless the
                // database itself failed: then every other requisition would fail alike.
                [&](const ErrorState& failure) {
                    if (databaseFailed(databaseErrors))
                        RaiseErrorNumber(purvexDatabaseFailure, "The shop's database failed");
                    outcome.refused.push_back(
                        {id, failure.Number, requisitionFailureReason(failure.Description)});
                });
        }

        if (!pending.empty()) {
            Transaction transaction(connection);
            for (Pending& one : pending) {
                std::vector<ConnectionErrorEntry> databaseErrors;
                DbErrorRecorder recorder(databaseErrors, true);
                connection.execute("SAVEPOINT requisition");
                runGuarded(
                    [&] {
                        guardRaise(
                            kOneMethod, [&] { pass.order->SubmitOrderForm(*one.form, connection); },
                            [&]() -> Info { return "RequisitionID=" + one.requisitionId; });
                        connection.execute("RELEASE SAVEPOINT requisition");
                        outcome.accepted.push_back(
                            {one.requisitionId, one.form->values.item("ORDERID").toText()});
                    },
                    // A value the database refuses refuses this requisition only.
                    [&](const ErrorState& failure) {
                        if (databaseFailed(databaseErrors))
                            RaiseErrorNumber(purvexDatabaseFailure, "The shop's database failed");
                        connection.execute("ROLLBACK TO SAVEPOINT requisition");
                        connection.execute("RELEASE SAVEPOINT requisition");
                        outcome.refused.push_back(
                            {one.requisitionId, failure.Number, requisitionFailureReason(failure.Description)});
                    });
            }
            runGuarded([&] { transaction.commit(); },
                       [&](const ErrorState&) {
                           RaiseErrorNumber(purvexDatabaseFailure, "The shop's database failed");
                       });
        }
        // A second copy within the document names the order its first copy became.
        for (const size_t index : duplicatesInDocument) {
            RequisitionOutcome::Refused& refused = outcome.refused[index];
            for (const auto& accepted : outcome.accepted) {
                if (accepted.requisitionId == refused.requisitionId) {
                    refused.reason = "Requisition " + refused.requisitionId + " is already order " + accepted.orderId;
                    break;
                }
            }
        }
        LogInfo("QelOrderProcess.Purvex.ProcessRequisition",
                std::to_string(requisitions.size()) +
                    " requisition(s) read: " + std::to_string(outcome.accepted.size()) +
                    " saved as order(s), " + std::to_string(outcome.refused.size()) + " refused");
    });
    return outcome;
}

RequisitionIntake::OneResult RequisitionIntake::ProcessOneRequisition(const XmlNode& requisition,
                                                                      IntakePass& pass) {
    OneResult result;
    guardRaise(
        kOneMethod,
        [&] {
            const RequisitionValues values = pass.checkedValues(requisition);
            if (pass.isDuplicate(requisition, values.partnerId, result)) return;
            const RequisitionAddresses addresses = pass.addresses(requisition, values.partnerId);
            result.form = pass.orderForm(requisition, values, addresses);
        },
        [&]() -> Info {
            if (requisition.selectSingleNode("Id").isNull()) return std::nullopt;
            return "RequisitionID=" + XML_GetNodeText(requisition, "Id");
        });
    return result;
}

}  // namespace qel
