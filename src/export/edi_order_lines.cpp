// The line part of the EDI order message: the freight line, and per order line its LIN record,
// its delivery address, its text (LTX) and, for configured products, the variant records.
#include "export/export_lookups.h"
#include "export/export_text.h"
#include "export/freight_line.h"
#include "export/edi_message.h"
#include "lib/guard.h"
#include "lib/host/configurator.h"
#include "lib/host/order.h"
#include "lib/host/sales_parameter.h"
#include "lib/sales.h"

namespace qel {

namespace {

// Each record is appended with this separator in front of it, so the returned text starts with CR
// LF and holds no separator at its end.
constexpr const char* kCrLf = "\r\n";

}  // namespace

// Part of ProcessOneOrder: a failure here (a LINENR beyond 16 bits, a configuration the
// configurator does not know) fails the whole message.
std::string EdiMessageBuilder::GetLineRecords(const OrderForm& form, const BackendSelection& backend,
                                           const std::string& backendType) {
    const Recordset& header = form.header;
    // A copy of the lines, so that the freight line added below stays out of the form, which is
    // const.
    Recordset lines = form.lines.clone();
    const Variant& freightTotal = header.field("FREIGHTTOTAL");
    // The freight line is added only for a positive total; a missing, zero or negative
    // FREIGHTTOTAL adds nothing. It is added before the loop, so it gets its LIN record like any
    // other line.
    if (HasValue(freightTotal) && freightTotal.toDouble() > 0) AddFreightLine(freightTotal.toDouble(), lines);

    const int32_t partnerId = header.field("BUSINESSPARTNERID").toInt32();
    const std::string shippingAddressId = textOrEmpty(header.field("SHIPPINGADDRESSID"));
    std::string text;
    for (lines.moveFirst(); !lines.eof(); lines.moveNext()) {
        currentLineNumber_ = lines.field("LINENR").toInt16();
        // Cleared for each line, so that an address code found for the previous line never reaches
        // this LIN record.
        lineAddressCode_.clear();
        const Variant& addressId = lines.field("ADDRESSID");

        // Only kx4 and kx5 get LIN and address records. Any other backend type gets only the LTX
        // and variant records below.
        if (backendType == "kx4") {
            text += kCrLf + GetOrderLine(lines, backend);
            // The ids are compared as text, so a numeric ADDRESSID equals the same id given as
            // text. A line without ADDRESSID, or with the header's shipping address, gets no
            // address record.
            if (HasValue(addressId) && textOrEmpty(addressId) != shippingAddressId) {
                std::string code;
                const int32_t result =
                    DetermineAddressInfo(partnerId, addressId.toInt32(), "DEL", code, "kx4");
                if (result != addressinfo::Default) text += kCrLf + GetLineAddress(lines, result, code);
            }
        } else if (backendType == "kx5") {
            // kx5 carries a known address code in the LIN record itself.
            int32_t result = addressinfo::Failed;
            std::string code;
            // When ADDRESSID is missing, result stays Failed, so the line gets neither a code nor
            // an address record. Unlike kx4, kx5 asks even when the address is the header's
            // shipping address.
            if (HasValue(addressId)) {
                result = DetermineAddressInfo(partnerId, addressId.toInt32(), "DEL", code, "kx5");
                // The code must be set before GetOrderLine runs, because GetOrderLine reads
                // lineAddressCode_ and clears it.
                if (result == addressinfo::Code) lineAddressCode_ = code;
            }
            text += kCrLf + GetOrderLine(lines, backend);
            if (HasValue(addressId) && result == addressinfo::FullAddress) {
                text += kCrLf + GetLineAddress(lines, result, code);
            }
        }

        if (HasValue(lines.field("LINETEXT"))) text += kCrLf + GetLineText(lines);

        const Variant& configId = lines.field("CONFIGID");
        // A CONFIGID of only spaces counts as no configuration.
        if (HasValue(configId) && !trim(configId.toText()).empty()) {
            auto configurator = Sls_GetComponent<IConfigurator>(kConfiguratorProgId);
            const std::string options =
                configurator->GetEDIText(configId, fieldText(lines, "ORDERID"), fieldText(lines, "LINENR"));
            // The VAR record is written even when the configurator's text holds no option records.
            text += kCrLf + GetProductVariantStructure(lines, backend);
            // Whatever comes before the first "VOP" is dropped. Without any "VOP", no option
            // records follow the VAR record.
            const size_t firstOption = options.find("VOP");
            if (firstOption != std::string::npos) {
                // The options are records of their own, one per CR LF; nothing else may end one.
                std::string records = options.substr(firstOption);
                std::string cleaned;
                // The loop is bounded with <= so that a piece after the last CR LF is kept.
                // Example: "VOP,a\r\nVOP,b" gives pieces "VOP,a" (at 0, end 5) and "VOP,b" (at 7,
                // end 12). A trailing CR LF gives one empty last piece. A lone CR or LF inside a
                // piece becomes a space in exportText.
                for (size_t at = 0; at <= records.size();) {
                    size_t end = records.find(kCrLf, at);
                    if (end == std::string::npos) end = records.size();
                    if (at != 0) cleaned += kCrLf;
                    cleaned += exportText(std::string_view(records).substr(at, end - at));
                    at = end + 2;
                }
                // Every comma left after cleaning becomes the configured field separator,
                // including a comma inside a value.
                text += kCrLf + replaceAll(cleaned, ",", fieldSeparator_);
            }
        }
    }
    return text;
}

std::string EdiMessageBuilder::itemCode(const std::string& partNumber, const BackendSelection& backend) {
    const Dictionary& properties = backend.BackendProperties;
    // Without an "alignment" property, the item code is nine spaces followed by the part number.
    if (!properties.exists("alignment")) return std::string(9, ' ') + partNumber;
    const std::string mask = replaceAll(properties.item("itemsegmentationmask").toText(), "*", " ");
    // Each '*' of the mask becomes a space. "left", in any case, puts the part number before the
    // mask; any other alignment puts it after. Example: mask "**-*" with "Right" and part "P100"
    // gives "  - P100".
    return toLower(properties.item("alignment").toText()) == "left" ? partNumber + mask : mask + partNumber;
}

std::string EdiMessageBuilder::GetOrderLine(const Recordset& line, const BackendSelection& backend) {
    std::string record;
    guardRecord("WebOrderExport.GetOrderLine", [&] {
        const std::string& f = fieldSeparator_;
        const std::string partNumber = encodedField(line, "PARTNUMBER");

        // A percentage wins over an amount; a missing percentage counts as none.
        const Variant& percentage = line.field("DISCOUNTPERC");
        // A zero percentage counts as none, so that an amount can be used instead.
        const bool hasPercentage = HasValue(percentage) && percentage.toDouble() != 0;
        std::string discountPercentage;
        // The percentage is written through toInt32, not as the stored double.
        if (hasPercentage) discountPercentage = std::to_string(percentage.toInt32());
        std::string discountAmount;
        const Variant& amount = line.field("DISCOUNTAMOUNT");
        // Both discount fields are always present in the record; at most one of them is filled.
        if (!hasPercentage && HasValue(amount) && amount.toDouble() != 0)
            discountAmount = textOrEmpty(amount);

        std::string text = "LIN" + f + fieldText(line, "ORDERID") + f + fieldText(line, "LINENR") + f +
                           partNumber + f + "ZZ" + f + fieldText(line, "QUANTITY") + f +
                           encodedField(line, "UNITCODE") + f + dateField(line, "REQUESTDATE") + f +
                           fieldText(line, "PRICE") + f + discountPercentage + f + discountAmount + f +
                           itemCode(partNumber, backend);
        // The address code is appended as one more field, followed by a trailing separator, and
        // only when it is not blank.
        if (!trim(lineAddressCode_).empty()) text += f + exportText(lineAddressCode_) + f;
        // Cleared after use, so that the code belongs to exactly one LIN record.
        lineAddressCode_.clear();
        // The record is assigned only once the whole text is built.
        record = std::move(text);
    });
    return record;
}

std::string EdiMessageBuilder::GetLineText(const Recordset& line) {
    std::string records;
    guardRecord("WebOrderExport.GetLineText", [&] {
        const std::string& f = fieldSeparator_;
        // The text as stored: its CR line ends become records of their own.
        records = FormatString("LTX" + f + fieldText(line, "ORDERID") + f + fieldText(line, "LINENR") + f,
                               Variant(textOrEmpty(line.field("LINETEXT"))));
    });
    return records;
}

std::string EdiMessageBuilder::GetProductVariantStructure(const Recordset& line,
                                                       const BackendSelection& backend) {
    std::string record;
    guardRecord("WebOrderExport.GetProductVariantStructure", [&] {
        const std::string& f = fieldSeparator_;
        const std::string partNumber = encodedField(line, "PARTNUMBER");
        record = "VAR" + f + fieldText(line, "ORDERID") + f + fieldText(line, "LINENR") + f + "0" + f + "1" +
                 f + partNumber + f + f + "ZZ" + f + "0" + f + "0" + f + itemCode(partNumber, backend);
    });
    return record;
}

// The freight charge travels as one more order line, added in memory after the last line.
void EdiMessageBuilder::AddFreightLine(double freightTotal, Recordset& lines) {
    guardRecord("WebOrderExport.AddFreightLine", [&] {
        // Without lookups_, appendFreightLine is called with only the total and the lines. With
        // them, the freight part number and unit code come from the sales parameters and are asked
        // once per run.
        if (!lookups_) return appendFreightLine(freightTotal, lines);
        appendFreightLine(freightTotal, lines, lookups_->salesParameter("FreightPartNumber"),
                          lookups_->salesParameter("Freight Unit-code"));
    });
}

}  // namespace qel
