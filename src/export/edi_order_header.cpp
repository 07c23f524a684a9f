// The EDI order message of one order: its assembly, the ENV and HDR records, the header and
// footer text records, text splitting and field encoding.
#include <algorithm>
#include <optional>

#include "export/export_lookups.h"
#include "export/export_text.h"
#include "export/order_batch.h"
#include "export/edi_message.h"
#include "lib/guard.h"
#include "lib/host/catter.h"
#include "lib/host/membership.h"
#include "lib/host/order.h"
#include "lib/host/selector.h"
#include "lib/sales.h"

namespace qel {

namespace {

constexpr const char* kCrLf = "\r\n";
// Text records are split into pieces of at most this many characters, not bytes.
constexpr size_t kTextPieceLength = 60;

// Byte length of the first `count` characters of text from `from` on (UTF-8, so that a piece
// never ends inside a character).
size_t bytesOfCharacters(const std::string& text, size_t from, size_t count) {
    // Each step takes one lead byte, then skips the continuation bytes (10xxxxxx). For "aé" from 0
    // with count 2 the result is 3 bytes. The count stops early at the end of the text.
    size_t at = from;
    while (at < text.size() && count > 0) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
        --count;
    }
    return at - from;
}

}  // namespace

// membership_ is a reference: it binds to the caller's session when a pointer is given, so a
// session signed in by one builder is reused by the next one that gets the same pointer; otherwise
// it binds to this builder's own ownMembership_.
EdiMessageBuilder::EdiMessageBuilder(EdiMessageSources sources)
    : connectionString_(std::move(sources.connectionString)),
      fieldSeparator_(std::move(sources.fieldSeparator)),
      escapeSeparator_(std::move(sources.escapeSeparator)),
      lookups_(sources.lookups),
      batch_(sources.batch),
      membership_(sources.membership != nullptr ? *sources.membership : ownMembership_) {}

// A fresh builder for each call, so no line number, address code or failure carries over from an
// earlier order.
std::string buildEdiMessage(const std::shared_ptr<OrderForm>& form, const EdiMessageSources& sources,
                            std::optional<ErrorState>& failure) {
    EdiMessageBuilder builder(sources);
    std::string message = builder.build(form);
    failure = builder.failure();
    return message;
}

std::string EdiMessageBuilder::build(const std::shared_ptr<OrderForm>& form) {
    // Resetting here makes failure() describe only this order. A failing inner record is logged
    // and kept in messageFailure_ without stopping the build, so callers must check failure().
    messageFailure_.reset();
    std::string message;
    guardRecord("WebOrderExport.ProcessOneOrder", [&] {
        if (!form) raiseFailure(exporterr::MissingOrderInfo, exporterr::MissingOrderInfoText);
        const Recordset& header = form->header;
        currentLineNumber_ = 0;
        lineAddressCode_.clear();

        std::optional<ExportLookups> ownLookups;
        // Without the run's lookups, a local one lives only for this build, so nothing is shared
        // with other orders.
        ExportLookups& lookups = lookups_ ? *lookups_ : ownLookups.emplace();
        const ExportLookups::Backend& chosen = lookups.backendOf(header.field("BUSINESSPARTNERID").toText());
        const BackendSelection* backend = chosen.selection.get();
        const std::string& backendType = chosen.type;

        std::string text = GetOrderHeader(*form);

        const int32_t partnerId = header.field("BUSINESSPARTNERID").toInt32();
        const std::pair<const char*, const char*> orderAddresses[] = {{"DEL", "SHIPPINGADDRESSID"},
                                                                      {"INV", "BILLINGADDRESSID"}};
        // Shipping goes first, then billing. An empty address id skips its kind, and an address
        // that is the partner's default of that kind adds no record.
        for (const auto& [kind, column] : orderAddresses) {
            const Variant& addressId = header.field(column);
            if (!HasValue(addressId)) continue;
            std::string code;
            const int32_t result =
                DetermineAddressInfo(partnerId, addressId.toInt32(), kind, code, Variant(backendType));
            if (result == addressinfo::Default) continue;
            currentLineNumber_ = 0;
            text += kCrLf + GetOrderAddress(*form, kind, addressId, result, code, backendType);
        }

        if (HasValue(header.field("HEADERTEXT"))) text += kCrLf + GetOrderHeaderText(*form);
        if (form->values.exists("footer_text") && HasValue(form->values.item("footer_text"))) {
            text += kCrLf + GetOrderFooterText(*form);
        }
        if (!form->lines.isEmpty()) text += GetLineRecords(*form, *backend, backendType);
        // The message ends with a single CR LF after its last record.
        text += kCrLf;
        message = std::move(text);
    });
    return message;
}

std::string EdiMessageBuilder::GetOrderHeader(const OrderForm& form) {
    std::string records;
    guardRecord("QelOrderProcess.GetOrderHeader", [&] {
        const Recordset& header = form.header;
        const std::string orderId = fieldText(header, "ORDERID");
        // The shipping address comes from the batch when the order was loaded with it, and
        // otherwise from the order component. A missing shipping address fails the whole header
        // record.
        const Recordset shipping = batch_ != nullptr && batch_->has(orderId)
                                       ? batch_->address(orderId, header.field("SHIPPINGADDRESSID"))
                                       : Sls_GetComponent<IOrder>(kOrderProgId)
                                             ->GetOrderAddress(header.field("SHIPPINGADDRESSID"), orderId);
        if (shipping.isEmpty()) {
            raiseFailure(exporterr::MissingHeaderAddress, exporterr::MissingHeaderAddressText);
        }
        const std::string& f = fieldSeparator_;

        Catter catter;
        // With "," the first record reads ENV,orderId,networkAddress,WWW,ORDER,orderType, and is
        // followed by CR LF and the HDR record.
        catter.Append("ENV" + f + orderId + f);
        catter.Append(EDIEncode(
            Variant(ediNetworkAddress(fieldText(header, "CUSTOMERCODE"), fieldText(header, "ORDERTYPE")))));
        catter.Append(f + "WWW" + f + "ORDER" + f + encodedField(header, "ORDERTYPE") + f);
        catter.Append(kCrLf);
        // The order date is written as yyyymmdd and followed by an empty field. Then come the
        // user's common name, carrier, currency, shipping country, another empty field and the
        // discount percent, which is trimmed but not escaped.
        catter.Append("HDR" + f + orderId + f + encodedField(header, "CUSTOMERCODE") + f +
                      encodedField(header, "ORDERLISTNAME") + f + encodedField(header, "CUSTOMERPONR") + f +
                      dateField(header, "ORDERDATE") + f + f);
        catter.Append(GetUserCommonName(fieldText(header, "USERID")));
        catter.Append(f + encodedField(header, "CARRIERCODE") + f + encodedField(header, "CURRENCYCODE") + f +
                      encodedField(shipping, "COUNTRYCODE") + f + f + fieldText(header, "DISCOUNTPERC"));
        records = catter.Read();
    });
    return records;
}

std::string EdiMessageBuilder::GetOrderHeaderText(const OrderForm& form) {
    std::string records;
    guardRecord("WebOrderExport.GetOrderHeaderText", [&] {
        const std::string& f = fieldSeparator_;
        // The text as stored: its CR line ends become records of their own.
        records = FormatString("HTX" + f + fieldText(form.header, "ORDERID") + f,
                               Variant(textOrEmpty(form.header.field("HEADERTEXT"))));
    });
    return records;
}

std::string EdiMessageBuilder::GetOrderFooterText(const OrderForm& form) {
    std::string records;
    guardRecord("WebOrderExport.GetOrderFooterText", [&] {
        const std::string& f = fieldSeparator_;
        records = FormatString("FTX" + f + fieldText(form.header, "ORDERID") + f,
                               Variant(textOrEmpty(form.values.item("footer_text"))));
    });
    return records;
}

// Pieces of at most 60 characters; a CR ends a piece early, and the CR and the character after
// it (normally the LF) are not part of any piece. Each piece is cleaned on its own, so that a
// line end of any other kind cannot reach the file.
std::string EdiMessageBuilder::FormatString(const std::string& prefix, const Variant& text) {
    std::string records;
    guardRecord("WebOrder.FormatString", [&] {
        // The field separator is replaced by the escape string before any splitting happens.
        const std::string encoded =
            HasValue(text) ? replaceAll(text.toText(), fieldSeparator_, escapeSeparator_) : std::string();
        std::string result = prefix;
        size_t at = 0;
        bool first = true;
        while (at < encoded.size()) {
            // A 70-character text without a CR gives pieces of 60 and 10, and the second one gets
            // its own prefix after CR LF. For "ab\r\ncd", the CR at 2 ends the first piece as
            // "ab", and at then moves to 2+1+1 = 4 for "cd". An empty or Null text still gives one
            // record holding only the prefix.
            size_t length = bytesOfCharacters(encoded, at, kTextPieceLength);
            const size_t cr = encoded.find('\r', at);
            const bool endsAtCr = cr != std::string::npos && cr < at + length;
            if (endsAtCr) length = cr - at;
            const std::string piece = exportText(std::string_view(encoded).substr(at, length));
            result += first ? piece : kCrLf + prefix + piece;
            first = false;
            at += length + (endsAtCr ? 1 + bytesOfCharacters(encoded, cr + 1, 1) : 0);
        }
        records = std::move(result);
    });
    return records;
}

std::string EdiMessageBuilder::EDIEncode(const Variant& value) {
    std::string encoded;
    guardRaise("WebOrderExport.EDIEncode", [&] {
        if (!HasValue(value)) return;
        // Null or empty gives ""; otherwise separators become the escape string before exportText
        // cleans the value.
        encoded = exportText(replaceAll(value.toText(), fieldSeparator_, escapeSeparator_));
    });
    return encoded;
}

std::string EdiMessageBuilder::ediNetworkAddress(const std::string& customerCode,
                                                const std::string& orderType) {
    std::string address;
    // The newline keeps pairs apart: "AB" with "C" and "A" with "BC" get different keys.
    const std::string key = customerCode + '\n' + orderType;
    if (lookups_) {
        if (std::optional<std::string> kept = lookups_->text("network", key)) return *kept;
    }
    const bool found = guardLog("WebOrderExport.GetEDINetworkAddres", [&] {
        const Recordset settings = Sls_GetDisconnectedRecordset(
            "SELECT EDINETWORKADDRESS FROM CUSTOMERSETTING WHERE CUSTOMERNAME = ? AND ORDERTYPE = ?",
            connectionString_, {Variant(customerCode), Variant(orderType)});
        // When there is no setting row or the address is blank, a fixed default is used. A Null
        // value fails inside guardLog, so the address stays "", is not cached, and the next order
        // asks the database again.
        if (settings.isEmpty()) {
            address = "RAZezud";
            return;
        }
        const Variant& value = settings.field("EDINETWORKADDRESS");
        if (value.isNull()) raiseFailure(errnum::InvalidUseOfNull, "Invalid use of Null");
        const std::string trimmed = trim(value.toText());
        address = trimmed.empty() ? "RAZezud" : trimmed;
    });
    if (found && lookups_) lookups_->keepText("network", key, address);
    return address;
}

// The membership component is signed in once per object and reused for later lookups.
std::string EdiMessageBuilder::GetUserCommonName(const std::string& userId) {
    // The cached name is the one that has already passed exportText.
    if (lookups_) {
        if (std::optional<std::string> kept = lookups_->text("user", userId)) return *kept;
    }
    std::string commonName = exportText(qel::GetUserCommonName(userId, membership_));
    if (lookups_) lookups_->keepText("user", userId, commonName);
    return commonName;
}

bool EdiMessageBuilder::HasValue(const Variant& value) {
    bool present = false;
    guardRaise("WebOrderExport.HasValue",
               [&] { present = !value.isNull() && !value.isEmpty() && !value.toText().empty(); });
    return present;
}

bool EdiMessageBuilder::guardRecord(const std::string& method, const std::function<void()>& body) {
    // Every failure is logged under its method, but only the first one of a build is kept as the
    // message's failure.
    return runGuarded(body, [&](const ErrorState& failure) {
        LogError(method, descriptionInfo());
        if (!messageFailure_) messageFailure_ = failure;
    });
}

std::string EdiMessageBuilder::fieldText(const Recordset& rows, const char* column) {
    // Null becomes "", and the value is trimmed but not escaped; encodedField adds the escaping.
    return exportText(textOrEmpty(rows.field(column)));
}

std::string EdiMessageBuilder::encodedField(const Recordset& rows, const char* column) {
    return EDIEncode(Variant(fieldText(rows, column)));
}

std::string EdiMessageBuilder::dateField(const Recordset& rows, const char* column) {
    const Variant& value = rows.field(column);
    // Absent dates give an empty field, and every other date is written as eight digits, year
    // first.
    return HasValue(value) ? formatDate(value.toDate(), "yyyymmdd") : std::string();
}

}  // namespace qel
