// Times the order export as operators run it (`qelorder --home HOME export --bisid 1`, the Release
// binary on a real home) against bare work on libsqlite3 / libpq: the same selection, per order
// its header, lines and addresses read with prepared statements, the same bytes written to the
// file with write() and made durable with fdatasync() before the commit of their status
// updates, in batches of 1,000 orders as ours commits them. The bare program writes the EDI
// message itself, as a program without the project would; the two files must hold the same
// messages and the orders and export records must end the same, which is checked every round.
// On PostgreSQL the bare work is pipelined (libpq pipeline mode). The XML export of the same
// orders is timed against our EDI export. Every run is a process of its own on a fresh copy of
// the prepared shop; ours and bare alternate; the peak RSS of each is reported.
//
//   export_bench [SQLITE_SIZES [PG_SIZES [XML_SIZES [MEMORY_SIZES]]]]
//       defaults "10000,100000", "10000", "10000" and ""; PostgreSQL needs QEL_TEST_PG.
//       MEMORY_SIZES: SQLite sizes run once each for the peak RSS row only (e.g. 1000000).
//   QEL_BENCH_REPEAT   rounds per measurement (default 3); medians are printed.
#include <fstream>
#include <map>
#include <set>

#include "bench/bare_db.h"
#include "bench/bench_process.h"

namespace {

using qel::Recordset;
using qel::Variant;

// Selects the orders still at status 0 whose BISID is the bound value or null, grouped by partner.
// Both bare exports bind 1.
constexpr const char* kSelection =
    "SELECT ORDERID, BUSINESSPARTNERID FROM ORDERHEADER WHERE ORDERSTATUS = 0 And (BISID = ? Or BISID IS "
    "NULL)  ORDER BY BUSINESSPARTNERID";
constexpr const char* kHeader = "SELECT * FROM ORDERHEADER WHERE ORDERID = ?";
constexpr const char* kLines = "SELECT * FROM ORDERLINE WHERE ORDERID = ? ORDER BY LINENR";
constexpr const char* kAddresses =
    "SELECT ORDERID, ADDRESSID, SHORTDESCRIPTION, NAME1, NAME2, STREET1, STREET2, CITY1, CITY2, "
    "STATEPROVINCE, "
    "ZIPCODE, COUNTRYCODE, PHONE, FAX FROM ORDERADDRESS WHERE ORDERID = ?";
// Marks an order as exported (status 1) and records its BIS. The parameters are the BIS first,
// then the order id.
constexpr const char* kUpdate = "UPDATE ORDERHEADER SET ORDERSTATUS = 1, BISID = ? WHERE ORDERID = ?";
// Separates the records inside one message and also ends each message.
const std::string kCrLf = "\r\n";
// Relative to the shop's home. Our program writes it there, and the bare run is given the same
// path.
constexpr const char* kEdiFile = "edi/out/orders.edi";

// An empty string counts as absent in the same way as a null value, so such a field adds no record
// and is treated as a missing address id.
bool hasValue(const Variant& value) {
    return !value.isNull() && !value.isEmpty() && !value.toText().empty();
}

std::string text(const Recordset& rows, const char* column) {
    return qel::textOrEmpty(rows.field(column));
}

// The EDI message of one order, written plainly from the rows and the run's lookups.
class BareEdi {
public:
    // Loads every lookup table once through the query callback, so message() only needs the three
    // per-order recordsets it is given. When a key repeats, the later row overwrites the earlier
    // one. Partners map to their postal and shipping address ids, addresses map to their code, and
    // selector rules map partner id text to a BIS.
    explicit BareEdi(const std::function<Recordset(const std::string&)>& query) {
        for (Recordset r =
                 query("SELECT BUSINESSPARTNERID, POSTALADDRESSID, SHIPPINGADDRESSID FROM "
                                  "BUSINESSPARTNER");
             !r.eof(); r.moveNext()) {
            partners_[r.field("BUSINESSPARTNERID").toInt32()] = {r.field("POSTALADDRESSID"),
                                                                 r.field("SHIPPINGADDRESSID")};
        }
        for (Recordset r = query("SELECT ADDRESSID, BISADDRESSCODE FROM ADDRESS"); !r.eof();
             r.moveNext())
            codes_[r.field("ADDRESSID").toInt32()] = r.field("BISADDRESSCODE");
        for (Recordset r = query("SELECT KEYVALUE, BISID FROM SELECTORRULE WHERE RULENAME = "
                                            "'BusinessPartner' AND KEYNAME = 'BPID'");
             !r.eof(); r.moveNext())
            rules_[r.field("KEYVALUE").toText()] = r.field("BISID").toInt32();
        for (Recordset r = query("SELECT BISID, BACKENDTYPE FROM BISINSTANCE"); !r.eof();
             r.moveNext())
            types_[r.field("BISID").toInt32()] =
                qel::trim(qel::toLower(qel::textOrEmpty(r.field("BACKENDTYPE")).substr(0, 3)));
        for (Recordset r = query("SELECT BISID, NAME, VALUE FROM BISPROPERTY"); !r.eof();
             r.moveNext())
            properties_[r.field("BISID").toInt32()][r.field("NAME").toText()] = r.field("VALUE").toText();
        for (Recordset r =
                 query("SELECT CUSTOMERNAME, ORDERTYPE, EDINETWORKADDRESS FROM CUSTOMERSETTING");
             !r.eof(); r.moveNext())
            network_[r.field("CUSTOMERNAME").toText() + "\n" + r.field("ORDERTYPE").toText()] =
                qel::trim(r.field("EDINETWORKADDRESS").toText());
        for (Recordset r = query("SELECT USERID, COMMONNAME FROM MEMBERSHIPUSER"); !r.eof();
             r.moveNext())
            users_[r.field("USERID").toText()] = qel::textOrEmpty(r.field("COMMONNAME"));
        for (Recordset r = query("SELECT NAME, VALUE FROM SALESPARAMETER"); !r.eof(); r.moveNext())
            parameters_[r.field("NAME").toText()] = r.field("VALUE").toText();
    }

    // Builds one order's message: the ENV and HDR records, the delivery and invoice address
    // records, the header and payment texts, then per line a LIN record with optional LAD and LTX
    // records. Records are joined by CRLF and the whole message ends with one. addresses_ points
    // at this call's addresses and is valid only during the call.
    std::string message(const Recordset& header, const Recordset& lines, const Recordset& addresses) {
        addresses_ = &addresses;
        const std::string id = text(header, "ORDERID");
        const int32_t partner = header.field("BUSINESSPARTNERID").toInt32();
        // at() throws for a partner without a selector rule or a BIS without an instance row.
        // operator[] on properties_ instead inserts an empty map for a BIS with no properties.
        const int32_t bis = rules_.at(std::to_string(partner));
        const std::string& type = types_.at(bis);
        const std::map<std::string, std::string>& properties = properties_[bis];

        // Every field is followed by the separator, so the record ends with a comma. Values that
        // pass through encode() have their commas replaced by the escape character.
        std::string m = "ENV" + f_ + id + f_ + encode(networkAddress(header)) + f_ + "WWW" + f_ + "ORDER" +
                        f_ + field(header, "ORDERTYPE") + f_ + kCrLf;
        const std::string user = text(header, "USERID");
        const auto name = users_.find(user);
        // The two adjacent separators after the order date leave an empty field. The user's common
        // name is empty when the user is unknown. The country code comes from the shipping
        // address, and address() aborts when that address is not among the order's addresses.
        m += "HDR" + f_ + id + f_ + field(header, "CUSTOMERCODE") + f_ + field(header, "ORDERLISTNAME") + f_ +
             field(header, "CUSTOMERPONR") + f_ + date(header, "ORDERDATE") + f_ + f_ +
             (name == users_.end() ? std::string() : name->second) + f_ + field(header, "CARRIERCODE") + f_ +
             field(header, "CURRENCYCODE") + f_ +
             field(address(header.field("SHIPPINGADDRESSID")), "COUNTRYCODE") + f_ + f_ +
             text(header, "DISCOUNTPERC");

        // Delivery first, then invoice. An address is skipped when its id is absent or determine()
        // returns 2, meaning it is the partner's default address and has no code.
        for (const auto& [kind, column] :
             {std::pair{"DEL", "SHIPPINGADDRESSID"}, {"INV", "BILLINGADDRESSID"}}) {
            const Variant& addressId = header.field(column);
            if (!hasValue(addressId)) continue;
            std::string code;
            const int result = determine(partner, addressId.toInt32(), kind, code, type);
            if (result == 2) continue;
            const std::string tag = std::string(kind) == "DEL" ? "HDA" : "HPA";
            std::string prefix, kindPassed = kind;
            // For kx4 the HDA/HPA tag is used and the kind is kept. For other types, a coded
            // address uses the tag with an empty kind. An uncoded one uses HAD with the kind. For
            // example, a coded delivery address "ABC" on order 42 of another type gives
            // "HDA,42,,ABC,".
            if (type == "kx4") {
                prefix = tag + f_ + id + f_;
            } else if (result == 1) {
                prefix = tag + f_ + id + f_;
                kindPassed.clear();
            } else {
                prefix = "HAD" + f_ + id + f_;
            }
            m += kCrLf + prefix + addressPart(kindPassed, addressId, result, code);
        }
        if (hasValue(header.field("HEADERTEXT")))
            m += kCrLf + pieces("HTX" + f_ + id + f_, text(header, "HEADERTEXT"));
        const Variant& payment = header.field("WEBPAYMENTMETHOD");
        // Payment method 2 adds the invoice text parameter as FTX records. If the parameter is
        // missing, operator[] yields an empty text and the record holds only its prefix.
        if (hasValue(payment) && payment.toInt32() == 2)
            m += kCrLf + pieces("FTX" + f_ + id + f_, parameters_["InvoiceText"]);

        // lines is const, so the freight row is appended to a clone.
        Recordset rows = lines.clone();
        const Variant& freight = header.field("FREIGHTTOTAL");
        if (hasValue(freight) && freight.toDouble() > 0) {
            rows.moveLast();
            const int64_t next = rows.field("LINENR").toInt64() + 1;
            std::vector<Variant> values(rows.columns().size(), Variant::null());
            rows.addRow(values);
            rows.setField("ORDERID", Variant(id));
            rows.setField("LINENR", Variant(static_cast<long long>(next)));
            rows.setField("PARTNUMBER", Variant(parameters_["FreightPartNumber"]));
            rows.setField("UNITCODE", Variant(parameters_["Freight Unit-code"]));
            rows.setField("QUANTITY", Variant(1));
            rows.setField("PRICE", Variant(freight.toDouble()));
            rows.setField("DISCOUNTAMOUNT", Variant(0));
        }
        // Kept as text so it can be compared with each line's address id as text.
        const std::string shipping = qel::textOrEmpty(header.field("SHIPPINGADDRESSID"));
        for (rows.moveFirst(); !rows.eof(); rows.moveNext()) {
            const Variant& addressId = rows.field("ADDRESSID");
            const std::string lineNr = text(rows, "LINENR");
            std::string lineCode, code;
            int result = 0;
            bool lad = false;
            // For kx4, a line gets a LAD record only when its address differs from the header's
            // shipping address and is not an uncoded default. For other types, a coded address
            // goes into the LIN record itself, and only a full address (result 3) adds a LAD.
            if (type == "kx4") {
                if (hasValue(addressId) && qel::textOrEmpty(addressId) != shipping) {
                    result = determine(partner, addressId.toInt32(), "DEL", code, type);
                    lad = result != 2;
                }
            } else if (hasValue(addressId)) {
                result = determine(partner, addressId.toInt32(), "DEL", code, type);
                if (result == 1) lineCode = code;
                lad = result == 3;
            }
            const std::string part = field(rows, "PARTNUMBER");
            const Variant& percentage = rows.field("DISCOUNTPERC");
            // A nonzero percentage is written truncated to an integer. The discount amount is
            // written only when there is no percentage and the amount is nonzero.
            const bool hasPercentage = hasValue(percentage) && percentage.toDouble() != 0;
            const Variant& amount = rows.field("DISCOUNTAMOUNT");
            m += kCrLf + "LIN" + f_ + id + f_ + lineNr + f_ + part + f_ + "ZZ" + f_ + text(rows, "QUANTITY") +
                 f_ + field(rows, "UNITCODE") + f_ + date(rows, "REQUESTDATE") + f_ + text(rows, "PRICE") +
                 f_ + (hasPercentage ? std::to_string(percentage.toInt32()) : std::string()) + f_ +
                 (!hasPercentage && hasValue(amount) && amount.toDouble() != 0 ? qel::textOrEmpty(amount)
                                                                               : std::string()) +
                 f_ + itemCode(part, properties);
            // A non-blank line code becomes one more field after the item code, followed by a
            // separator.
            if (!qel::trim(lineCode).empty()) m += f_ + lineCode + f_;
            if (lad)
                m += kCrLf + "LAD" + f_ + id + f_ + lineNr + f_ + addressPart("DEL", addressId, result, code);
            if (hasValue(rows.field("LINETEXT")))
                m += kCrLf + pieces("LTX" + f_ + id + f_ + lineNr + f_, text(rows, "LINETEXT"));
        }
        return m + kCrLf;
    }

private:
    std::string encode(const std::string& value) const { return qel::replaceAll(value, f_, escape_); }
    std::string field(const Recordset& rows, const char* column) const { return encode(text(rows, column)); }
    // Absent values give an empty field; others are written as eight digits, year first.
    static std::string date(const Recordset& rows, const char* column) {
        const Variant& value = rows.field(column);
        return hasValue(value) ? qel::formatDate(value.toDate(), "yyyymmdd") : std::string();
    }

    std::string networkAddress(const Recordset& header) const {
        const auto found = network_.find(text(header, "CUSTOMERCODE") + "\n" + text(header, "ORDERTYPE"));
        // Falls back to a fixed network address when none is configured for the customer and order
        // type, or when the configured one is empty.
        return found == network_.end() || found->second.empty() ? "RAZezud" : found->second;
    }

    // Scans a clone of the current order's addresses from the start on every call. The reference
    // returned is the member found_, so it stays valid only until the next call. An id not found
    // ends the process.
    const Recordset& address(const Variant& addressId) {
        const int64_t wanted = addressId.toInt64();
        for (found_ = addresses_->clone(); !found_.eof(); found_.moveNext()) {
            if (found_.field("ADDRESSID").toInt64() == wanted) return found_;
        }
        std::fprintf(stderr, "bare export: an order lacks address %lld\n", static_cast<long long>(wanted));
        std::abort();
    }

    // Returns 1 when the address has a usable code, which is placed in code. It returns 2 when
    // there is no code and the address is the partner's default (postal for INV, shipping for
    // DEL), and 3 otherwise, meaning the full address must be written. For kx4 the code becomes
    // the first three of its last four characters ("12345" gives "234"), and "000" counts as no
    // code. For kx5 the code is cut to nine characters.
    int determine(int32_t partner, int32_t addressId, const std::string& kind, std::string& code,
                  const std::string& type) {
        const auto& [postal, shipping] = partners_.at(partner);
        const Variant& defaultId = kind == "INV" ? postal : shipping;
        const bool isDefault = hasValue(defaultId) && defaultId.toInt32() == addressId;
        // operator[] stores a null code for an unknown address, which then counts as having no
        // code.
        const Variant& stored = codes_[addressId];
        std::string reduced = stored.isNull() || stored.isEmpty() ? std::string() : stored.toText();
        if (type == "kx4") {
            const std::string lastFour = reduced.size() > 4 ? reduced.substr(reduced.size() - 4) : reduced;
            reduced = lastFour.substr(0, 3);
        } else if (type == "kx5") {
            reduced = reduced.substr(0, 9);
        }
        const bool hasCode = !qel::trim(reduced).empty() && (type != "kx4" || reduced != "000");
        code = hasCode ? reduced : std::string();
        return hasCode ? 1 : isDefault ? 2 : 3;
    }

    // Result 1 writes the kind and the trimmed code. Result 3 writes the kind, two empty fields,
    // then the name, street, city, upper-cased zip code, state, country, phone and fax. Result 2
    // writes the kind alone. The address is looked up first in every case, so a missing address
    // aborts even when only the code is written.
    std::string addressPart(const std::string& kind, const Variant& addressId, int result,
                            const std::string& code) {
        const Recordset& a = address(addressId);
        if (result == 1) return kind + f_ + qel::trim(code) + f_;
        if (result == 3) {
            return kind + f_ + f_ + f_ + field(a, "NAME1") + f_ + field(a, "NAME2") + f_ +
                   field(a, "STREET1") + f_ + field(a, "STREET2") + f_ + field(a, "CITY1") + f_ +
                   field(a, "CITY2") + f_ + qel::toUpper(field(a, "ZIPCODE")) + f_ +
                   field(a, "STATEPROVINCE") + f_ + field(a, "COUNTRYCODE") + f_ + field(a, "PHONE") + f_ +
                   field(a, "FAX");
        }
        return kind + f_;
    }

    // With no alignment property, the part number follows nine spaces. Otherwise the segmentation
    // mask, with its asterisks turned into spaces, goes after the part for "left" and before it
    // for anything else: mask "***", part "AB" and left alignment give "AB   ". at() throws if
    // alignment is set but the mask is not.
    std::string itemCode(const std::string& part,
                         const std::map<std::string, std::string>& properties) const {
        const auto alignment = properties.find("alignment");
        if (alignment == properties.end()) return std::string(9, ' ') + part;
        const std::string mask = qel::replaceAll(properties.at("itemsegmentationmask"), "*", " ");
        return qel::toLower(alignment->second) == "left" ? part + mask : mask + part;
    }

    // Text records of at most 60 characters each; a CR ends a piece early.
    std::string pieces(const std::string& prefix, const std::string& value) const {
        const std::string encoded = value.empty() ? std::string() : encode(value);
        std::string out = prefix;
        size_t at = 0;
        bool first = true;
        while (at < encoded.size()) {
            // The 60 counts characters, not bytes: UTF-8 continuation bytes (10xxxxxx) are stepped
            // over without counting. So 130 ASCII characters give pieces of 60, 60 and 10, and
            // each piece after the first starts a new record with the same prefix.
            size_t end = at, count = 60;
            while (end < encoded.size() && count > 0) {
                ++end;
                while (end < encoded.size() && (static_cast<unsigned char>(encoded[end]) & 0xC0) == 0x80)
                    ++end;
                --count;
            }
            size_t length = end - at;
            const size_t cr = encoded.find('\r', at);
            const bool atCr = cr != std::string::npos && cr < at + length;
            if (atCr) length = cr - at;
            out += (first ? std::string() : kCrLf + prefix) + encoded.substr(at, length);
            first = false;
            // A piece cut at a CR skips two bytes, the CR and the byte after it. A CR at the very
            // start of a piece yields an empty piece.
            at += length + (atCr ? 2 : 0);
        }
        return out;
    }

    // The field separator, and what a separator inside a value is replaced with.
    std::string f_ = ",", escape_ = "'";
    const Recordset* addresses_ = nullptr;
    Recordset found_;
    // Partner id to its postal and shipping address ids, as read from BUSINESSPARTNER.
    std::map<int32_t, std::pair<Variant, Variant>> partners_;
    std::map<int32_t, Variant> codes_;
    std::map<std::string, int32_t> rules_;
    std::map<int32_t, std::string> types_;
    std::map<int32_t, std::map<std::string, std::string>> properties_;
    std::map<std::string, std::string> network_, users_, parameters_;
};

// Orders per durable commit of the bare work, as ours batches them.
constexpr size_t kBatch = 1000;

// Collects all selected ids first, then prepares the four statements once. Each batch builds its
// messages and runs its status updates inside one transaction. The ids are bound as text. The
// return value is the number of orders exported.
long bareSqliteExport(const std::string& path, const std::string& file) {
    bench::SqliteDb db(path);
    BareEdi edi([&](const std::string& sql) { return db.rows(sql); });
    std::vector<std::string> ids;
    {
        // This statement lives only in this block, before the per-order statements are created.
        bench::SqliteStatement selection(db.handle(), kSelection);
        selection.bind({1});
        while (selection.step()) ids.push_back(selection.text(0));
    }
    bench::SqliteStatement header(db.handle(), kHeader), lines(db.handle(), kLines),
        addresses(db.handle(), kAddresses), update(db.handle(), kUpdate);
    // Batches of 1,000 orders: their messages reach the disk, then their status updates commit.
    bench::DurableFile out(file);
    std::string chunk;
    for (size_t from = 0; from < ids.size(); from += kBatch) {
        db.exec("BEGIN");
        for (size_t i = from; i < std::min(ids.size(), from + kBatch); ++i) {
            chunk += edi.message(header.rows({ids[i]}), lines.rows({ids[i]}), addresses.rows({ids[i]}));
            update.run({1, ids[i]});
        }
        out.write(chunk);
        chunk.clear();
        out.sync();
        db.exec("COMMIT");
    }
    return static_cast<long>(ids.size());
}

// Any status other than command done, rows returned, or pipeline sync ends the bare run with the
// connection's error message.
void check(PGconn* conn, PGresult* result, const char* what) {
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_PIPELINE_SYNC)
        bench::bareFailure(std::string("pipelined: ") + what + ": " + PQerrorMessage(conn));
}

// In pipeline mode, each query's result is followed by a null that marks its end. This function
// takes one result and, unless it is a sync marker, requires that null next, aborting otherwise. A
// missing first result is reported as a failure.
PGresult* nextResult(PGconn* conn, const char* what) {
    PGresult* result = PQgetResult(conn);
    if (result == nullptr) bench::bareFailure(std::string("pipelined: ") + what + ": no result");
    check(conn, result, what);
    if (PQresultStatus(result) != PGRES_PIPELINE_SYNC && PQgetResult(conn) != nullptr) std::abort();
    return result;
}

// Each batch uses two pipeline syncs inside one transaction. The first sends BEGIN and, per order,
// the header, lines and address reads. The second sends every status update and COMMIT after the
// file has been synced. Results must be read in exactly the order their queries were sent: BEGIN,
// then header, lines and addresses per order, then the sync.
long barePipelinedExport(const std::string& connectionString, const std::string& file) {
    bench::PgDb db(connectionString);
    PGconn* conn = db.handle();
    const auto query = [&](const std::string& sql) {
        PGresult* result = db.run(bench::pgPlaceholders(sql).sql);
        Recordset rows = bench::pgRows(result);
        PQclear(result);
        return rows;
    };
    BareEdi edi(query);
    std::vector<std::string> ids;
    {
        // Runs before pipeline mode is entered, with the BIS passed as the text "1".
        PGresult* result = db.run(bench::pgPlaceholders(kSelection).sql, {"1"});
        for (int r = 0; r < PQntuples(result); ++r) ids.emplace_back(PQgetvalue(result, r, 0));
        PQclear(result);
    }
    // Prepared outside pipeline mode under the short names used below. The parameter count comes
    // from the placeholder rewrite.
    const auto prepare = [&](const char* name, const char* sql) {
        const bench::PgStatementText text = bench::pgPlaceholders(sql);
        PGresult* result = PQprepare(conn, name, text.sql.c_str(), text.parameterCount, nullptr);
        check(conn, result, name);
        PQclear(result);
    };
    prepare("h", kHeader);
    prepare("l", kLines);
    prepare("a", kAddresses);
    prepare("u", kUpdate);

    bench::DurableFile out(file);
    PQenterPipelineMode(conn);
    const char* bis = "1";
    for (size_t from = 0; from < ids.size(); from += kBatch) {
        const size_t to = std::min(ids.size(), from + kBatch);
        PQsendQueryParams(conn, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0);
        for (size_t i = from; i < to; ++i) {
            const char* param[] = {ids[i].c_str()};
            for (const char* name : {"h", "l", "a"}) PQsendQueryPrepared(conn, name, 1, param, nullptr, nullptr, 0);
        }
        PQpipelineSync(conn);
        PQclear(nextResult(conn, "BEGIN"));
        std::string chunkText;
        for (size_t i = from; i < to; ++i) {
            PGresult* h = nextResult(conn, "header");
            PGresult* l = nextResult(conn, "lines");
            PGresult* a = nextResult(conn, "addresses");
            chunkText += edi.message(bench::pgRows(h), bench::pgRows(l), bench::pgRows(a));
            PQclear(h);
            PQclear(l);
            PQclear(a);
        }
        PQclear(nextResult(conn, "sync"));
        out.write(chunkText);
        out.sync();
        // The status updates are sent only after the batch's messages are durable in the file.
        for (size_t i = from; i < to; ++i) {
            const char* params[] = {bis, ids[i].c_str()};
            PQsendQueryPrepared(conn, "u", 2, params, nullptr, nullptr, 0);
        }
        PQsendQueryParams(conn, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0);
        PQpipelineSync(conn);
        // Exactly one result per update, then COMMIT's result, then the sync marker.
        for (size_t i = from; i < to; ++i) PQclear(nextResult(conn, "update"));
        PQclear(nextResult(conn, "COMMIT"));
        PQclear(nextResult(conn, "sync"));
    }
    PQexitPipelineMode(conn);
    return static_cast<long>(ids.size());
}

// Read in binary mode so the CRLFs are kept. A file that cannot be opened yields an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The messages of an EDI file, sorted: ours and the bare file hold the same set (the order of
// the orders within one partner is the database's).
std::vector<std::string> messagesOf(const std::string& path) {
    // Splits before each "ENV," that follows a CRLF. The CRLF stays with the message it ends, so
    // each piece starts with ENV; for example, "ENV,1...\r\nENV,2...\r\n" yields two messages.
    const std::string text = readAll(path);
    std::vector<std::string> messages;
    size_t start = 0;
    while (start < text.size()) {
        size_t next = text.find("\r\nENV,", start);
        next = next == std::string::npos ? text.size() : next + 2;
        messages.push_back(text.substr(start, next - start));
        start = next;
    }
    std::sort(messages.begin(), messages.end());
    return messages;
}

// What an export leaves: the file's messages (sorted), the orders' status and BIS, the export
// records.
std::string endState(const bench::ShopCopy& copy, bool postgres) {
    // Messages come one per line, then a "--" line, then the dumps of the two queries. Our run and
    // the bare run must produce the same text.
    std::string state;
    for (const std::string& message : messagesOf(copy.home() + "/" + kEdiFile)) state += message + "\n";
    return state + "--\n" +
           bench::stateOf(copy.bareTarget(), postgres,
                          "SELECT ORDERID, ORDERSTATUS, BISID FROM ORDERHEADER ORDER BY ORDERID") +
           bench::stateOf(copy.bareTarget(), postgres,
                          "SELECT ORDERID, BISID, FILENAME FROM ORDEREXPORTRECORD ORDER BY ORDERID");
}

void setMessageType(const bench::ShopCopy& copy, bool postgres, const std::string& type, const std::string& file) {
    // The values are spliced into the SQL text; both come from literals at the single call.
    const std::string sql = "UPDATE ORDEREXPORTFILE SET EXPORTMESSAGETYPE = '" + type + "', FILENAME = '" + file +
                            "' WHERE BISID = 1";
    if (postgres) {
        bench::PgDb(copy.bareTarget()).exec(sql);
    } else {
        bench::SqliteDb(copy.bareTarget()).exec(sql);
    }
}

// A prepared shop with `orders` submitted orders.
std::unique_ptr<bench::Shop> preparedShop(bool postgres, int orders) {
    auto shop = std::make_unique<bench::Shop>(postgres, "export");
    {
        qel::Connection connection;
        connection.open(shop->connectionString());
        bench::fillExportOrders(connection, orders);
    }
    shop->settle();
    return shop;
}

// Times ours and bare in alternating rounds; prints the rows; returns our median time.
double benchExport(bool postgres, int orders, bool xml, int rounds, bool memoryOnly) {
    const auto shop = preparedShop(postgres, orders);
    // Our side exits with status 1 unless every order ended at status 1 and the file holds one
    // message per order. The third callable yields the end state that compareRuns compares between
    // the two programs.
    const bench::Comparison runs = bench::compareRuns(
        *shop, "export file messages, orders and export records",
        [&](const bench::ShopCopy& copy) {
            const bench::ProcessRun run = bench::runOurs(copy.home(), {"export", "--bisid", "1"});
            bench::expectCount(copy.bareTarget(), postgres, "SELECT COUNT(*) FROM ORDERHEADER WHERE ORDERSTATUS = 1",
                               orders, "orders ours exported");
            const size_t messages = messagesOf(copy.home() + "/" + kEdiFile).size();
            if (messages != static_cast<size_t>(orders)) {
                std::fprintf(stderr, "# ours wrote %zu messages for %d orders\n", messages, orders);
                std::exit(1);
            }
            return run;
        },
        [&](const bench::ShopCopy& copy) {
            // These two arguments are what bareMain receives: the database target and the EDI file
            // path.
            return bench::runBare(postgres ? "pg" : "sqlite", {copy.bareTarget(), copy.home() + "/" + kEdiFile});
        },
        [&](const bench::ShopCopy& copy) { return endState(copy, postgres); }, rounds);
    const double oursMedian = bench::median(runs.oursSeconds);
    bench::printResult("EDI export peak RSS MB", shop->database(), orders, bench::median(runs.oursMb),
                       bench::median(runs.bareMb), "<= 2");
    if (xml) {
        std::vector<double> xmlTimes;
        // Each XML round runs only our program, on a fresh copy switched to message type "1" and
        // an XML file name. Its median is printed against our EDI median.
        for (int r = 0; r < rounds; ++r) {
            bench::ShopCopy copy(*shop, "x");
            setMessageType(copy, postgres, "1", "edi/out/orders.xml");
            xmlTimes.push_back(bench::runOurs(copy.home(), {"export", "--bisid", "1"}).seconds);
        }
        // No bare work of its own: the one BizTalk document is a heavier format than EDI lines, so
        // this row shows what the format costs, not a target.
        bench::printResult("XML export vs our EDI", shop->database(), orders, bench::median(xmlTimes), oursMedian,
                           "info");
    }
    // The memory rows run once, for their peak RSS: their time is not a measurement.
    if (memoryOnly) {
        // No report is printed, but a differing end state is still recorded.
        if (!runs.same) bench::endedDifferently() = true;
        return oursMedian;
    }
    runs.report("EDI export", shop->database(), orders, "orders", "file messages, orders, export records");
    return oursMedian;
}

int bareMain(const std::string& kind, const std::vector<std::string>& args) {
    // Exactly the target and the file are required; anything else returns 2. On success, the
    // number of exported orders is printed.
    if (args.size() != 2) return 2;
    const long written = kind == "pg" ? barePipelinedExport(args[0], args[1]) : bareSqliteExport(args[0], args[1]);
    std::printf("%ld\n", written);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::benchmarkMain(argc, argv, bareMain, [&] {
        const std::vector<int> sqliteSizes = bench::sizes(argc > 1 ? argv[1] : "10000,100000");
        const std::vector<int> pgSizes = bench::sizes(argc > 2 ? argv[2] : "10000");
        const std::vector<int> xmlSizes = bench::sizes(argc > 3 ? argv[3] : "10000");
        // XML rows run only for sizes that also appear in the SQLite or PostgreSQL lists. Memory
        // sizes default to none.
        const std::set<int> xml(xmlSizes.begin(), xmlSizes.end());
        for (int n : sqliteSizes) benchExport(false, n, xml.count(n) != 0, bench::repeats(), false);
        for (int n : bench::sizes(argc > 4 ? argv[4] : "")) benchExport(false, n, false, 1, true);
        if (!bench::postgresWanted()) {
            if (!pgSizes.empty()) std::printf("# PostgreSQL skipped: QEL_TEST_PG is not set\n");
            return;
        }
        for (int n : pgSizes) benchExport(true, n, xml.count(n) != 0, bench::repeats(), false);
    });
}
