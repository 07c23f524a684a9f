// Times the order export (WebOrderExport.Run for BIS 1, as `qelorder export --bisid 1` runs it)
// against the bare work in the same run: the same selection, per order its header, its lines and
// its addresses read with prepared statements, the same bytes written to the file, and the status
// updates in one transaction. The data that does not change during a run (partners, address
// codes, backend rules and instances, customer settings, user names, sales parameters) is read
// once up front. On PostgreSQL the bare work also runs pipelined (libpq pipeline mode). The XML
// export of the same orders is timed against our EDI export. Every run is a child process of
// its own; its peak RSS is reported as well. The bare file must equal ours byte for byte.
//
//   export_bench [SQLITE_SIZES [PG_SIZES [XML_SIZES]]]
//       defaults "10000,100000", "10000" and "10000"; PostgreSQL needs QEL_TEST_PG.
//   QEL_BENCH_REPEAT   runs per measurement (default 3); medians are printed.
#include <libpq-fe.h>

#include <fstream>
#include <map>
#include <set>

#include "bench/bench_shop.h"
#include "export/web_order_export.h"
#include "lib/order_process_classes.h"
#include "platform/db_values.h"
#include "platform/postgres_session.h"

namespace {

using qel::Recordset;
using qel::Variant;

constexpr const char* kSelection =
    "SELECT ORDERID, BUSINESSPARTNERID FROM ORDERHEADER WHERE ORDERSTATUS = 0 And (BISID = ? Or BISID IS "
    "NULL)  ORDER BY BUSINESSPARTNERID";
constexpr const char* kHeader = "SELECT * FROM ORDERHEADER WHERE ORDERID = ?";
constexpr const char* kLines = "SELECT * FROM ORDERLINE WHERE ORDERID = ? ORDER BY LINENR";
constexpr const char* kAddresses =
    "SELECT ORDERID, ADDRESSID, SHORTDESCRIPTION, NAME1, NAME2, STREET1, STREET2, CITY1, CITY2, "
    "STATEPROVINCE, "
    "ZIPCODE, COUNTRYCODE, PHONE, FAX FROM ORDERADDRESS WHERE ORDERID = ?";
constexpr const char* kUpdate = "UPDATE ORDERHEADER SET ORDERSTATUS = 1, BISID = ? WHERE ORDERID = ?";
const std::string kCrLf = "\r\n";

bool hasValue(const Variant& value) {
    return !value.isNull() && !value.isEmpty() && !value.toText().empty();
}

std::string text(const Recordset& rows, const char* column) {
    return qel::textOrEmpty(rows.field(column));
}

// The EDI message of one order, written plainly from the rows and the run's lookups.
class BareEdi {
public:
    explicit BareEdi(qel::Connection& connection) {
        for (Recordset r =
                 connection.query("SELECT BUSINESSPARTNERID, POSTALADDRESSID, SHIPPINGADDRESSID FROM "
                                  "BUSINESSPARTNER");
             !r.eof(); r.moveNext()) {
            partners_[r.field("BUSINESSPARTNERID").toInt32()] = {r.field("POSTALADDRESSID"),
                                                                 r.field("SHIPPINGADDRESSID")};
        }
        for (Recordset r = connection.query("SELECT ADDRESSID, BISADDRESSCODE FROM ADDRESS"); !r.eof();
             r.moveNext())
            codes_[r.field("ADDRESSID").toInt32()] = r.field("BISADDRESSCODE");
        for (Recordset r = connection.query("SELECT KEYVALUE, BISID FROM SELECTORRULE WHERE RULENAME = "
                                            "'BusinessPartner' AND KEYNAME = 'BPID'");
             !r.eof(); r.moveNext())
            rules_[r.field("KEYVALUE").toText()] = r.field("BISID").toInt32();
        for (Recordset r = connection.query("SELECT BISID, BACKENDTYPE FROM BISINSTANCE"); !r.eof();
             r.moveNext())
            types_[r.field("BISID").toInt32()] =
                qel::trim(qel::toLower(qel::textOrEmpty(r.field("BACKENDTYPE")).substr(0, 3)));
        for (Recordset r = connection.query("SELECT BISID, NAME, VALUE FROM BISPROPERTY"); !r.eof();
             r.moveNext())
            properties_[r.field("BISID").toInt32()][r.field("NAME").toText()] = r.field("VALUE").toText();
        for (Recordset r =
                 connection.query("SELECT CUSTOMERNAME, ORDERTYPE, EDINETWORKADDRESS FROM CUSTOMERSETTING");
             !r.eof(); r.moveNext())
            network_[r.field("CUSTOMERNAME").toText() + "\n" + r.field("ORDERTYPE").toText()] =
                qel::trim(r.field("EDINETWORKADDRESS").toText());
        for (Recordset r = connection.query("SELECT USERID, COMMONNAME FROM MEMBERSHIPUSER"); !r.eof();
             r.moveNext())
            users_[r.field("USERID").toText()] = qel::textOrEmpty(r.field("COMMONNAME"));
        for (Recordset r = connection.query("SELECT NAME, VALUE FROM SALESPARAMETER"); !r.eof(); r.moveNext())
            parameters_[r.field("NAME").toText()] = r.field("VALUE").toText();
    }

    std::string message(const Recordset& header, const Recordset& lines, const Recordset& addresses) {
        addresses_ = &addresses;
        const std::string id = text(header, "ORDERID");
        const int32_t partner = header.field("BUSINESSPARTNERID").toInt32();
        const int32_t bis = rules_.at(std::to_string(partner));
        const std::string& type = types_.at(bis);
        const std::map<std::string, std::string>& properties = properties_[bis];

        std::string m = "ENV" + f_ + id + f_ + encode(networkAddress(header)) + f_ + "WWW" + f_ + "ORDER" +
                        f_ + field(header, "ORDERTYPE") + f_ + kCrLf;
        const std::string user = text(header, "USERID");
        const auto name = users_.find(user);
        m += "HDR" + f_ + id + f_ + field(header, "CUSTOMERCODE") + f_ + field(header, "ORDERLISTNAME") + f_ +
             field(header, "CUSTOMERPONR") + f_ + date(header, "ORDERDATE") + f_ + f_ +
             (name == users_.end() ? std::string() : name->second) + f_ + field(header, "CARRIERCODE") + f_ +
             field(header, "CURRENCYCODE") + f_ +
             field(address(header.field("SHIPPINGADDRESSID")), "COUNTRYCODE") + f_ + f_ +
             text(header, "DISCOUNTPERC");

        for (const auto& [kind, column] :
             {std::pair{"DEL", "SHIPPINGADDRESSID"}, {"INV", "BILLINGADDRESSID"}}) {
            const Variant& addressId = header.field(column);
            if (!hasValue(addressId)) continue;
            std::string code;
            const int result = determine(partner, addressId.toInt32(), kind, code, type);
            if (result == 2) continue;
            const std::string tag = std::string(kind) == "DEL" ? "HDA" : "HPA";
            std::string prefix, kindPassed = kind;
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
        if (hasValue(payment) && payment.toInt32() == 2)
            m += kCrLf + pieces("FTX" + f_ + id + f_, parameters_["InvoiceText"]);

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
        const std::string shipping = qel::textOrEmpty(header.field("SHIPPINGADDRESSID"));
        for (rows.moveFirst(); !rows.eof(); rows.moveNext()) {
            const Variant& addressId = rows.field("ADDRESSID");
            const std::string lineNr = text(rows, "LINENR");
            std::string lineCode, code;
            int result = 0;
            bool lad = false;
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
            const bool hasPercentage = hasValue(percentage) && percentage.toDouble() != 0;
            const Variant& amount = rows.field("DISCOUNTAMOUNT");
            m += kCrLf + "LIN" + f_ + id + f_ + lineNr + f_ + part + f_ + "ZZ" + f_ + text(rows, "QUANTITY") +
                 f_ + field(rows, "UNITCODE") + f_ + date(rows, "REQUESTDATE") + f_ + text(rows, "PRICE") +
                 f_ + (hasPercentage ? std::to_string(percentage.toInt32()) : std::string()) + f_ +
                 (!hasPercentage && hasValue(amount) && amount.toDouble() != 0 ? qel::textOrEmpty(amount)
                                                                               : std::string()) +
                 f_ + itemCode(part, properties);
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
    static std::string date(const Recordset& rows, const char* column) {
        const Variant& value = rows.field(column);
        return hasValue(value) ? qel::formatDate(value.toDate(), "yyyymmdd") : std::string();
    }

    std::string networkAddress(const Recordset& header) const {
        const auto found = network_.find(text(header, "CUSTOMERCODE") + "\n" + text(header, "ORDERTYPE"));
        return found == network_.end() || found->second.empty() ? "RAZezud" : found->second;
    }

    const Recordset& address(const Variant& addressId) {
        const int64_t wanted = addressId.toInt64();
        for (found_ = addresses_->clone(); !found_.eof(); found_.moveNext()) {
            if (found_.field("ADDRESSID").toInt64() == wanted) return found_;
        }
        std::fprintf(stderr, "bare export: an order lacks address %lld\n", static_cast<long long>(wanted));
        std::abort();
    }

    int determine(int32_t partner, int32_t addressId, const std::string& kind, std::string& code,
                  const std::string& type) {
        const auto& [postal, shipping] = partners_.at(partner);
        const Variant& defaultId = kind == "INV" ? postal : shipping;
        const bool isDefault = hasValue(defaultId) && defaultId.toInt32() == addressId;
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
            at += length + (atCr ? 2 : 0);
        }
        return out;
    }

    std::string f_ = ",", escape_ = "'";
    const Recordset* addresses_ = nullptr;
    Recordset found_;
    std::map<int32_t, std::pair<Variant, Variant>> partners_;
    std::map<int32_t, Variant> codes_;
    std::map<std::string, int32_t> rules_;
    std::map<int32_t, std::string> types_;
    std::map<int32_t, std::map<std::string, std::string>> properties_;
    std::map<std::string, std::string> network_, users_, parameters_;
};

void resetOrders(const std::string& connectionString, const std::vector<std::string>& files) {
    {
        qel::Connection connection;
        connection.open(connectionString);
        connection.execute("UPDATE ORDERHEADER SET ORDERSTATUS = 0, BISID = NULL");
        connection.close();
    }
    for (const auto& file : files) bench::fs::remove(file);
}

long ourExport(const std::string& file, const std::string& messageType) {
    auto exporter = qel::Sls_GetComponent<qel::WebOrderExport>(qel::kWebOrderExportProgId);
    exporter->Run("1", file, messageType, ",", "'", "false", "", "", "", "", "", "");
    return exporter->lastExportedCount();
}

long bareExport(const std::string& connectionString, const std::string& file) {
    qel::Connection connection;
    connection.open(connectionString);
    BareEdi edi(connection);
    Recordset orders = connection.query(kSelection, {1});
    qel::Command header = connection.prepare(kHeader);
    qel::Command lines = connection.prepare(kLines);
    qel::Command addresses = connection.prepare(kAddresses);
    qel::Command update = connection.prepare(kUpdate);
    std::FILE* out = std::fopen(file.c_str(), "ab");
    long written = 0;
    qel::Transaction transaction(connection);
    for (; !orders.eof(); orders.moveNext()) {
        const Variant id = orders.field("ORDERID");
        const std::string message = edi.message(header.query({id}), lines.query({id}), addresses.query({id}));
        std::fwrite(message.data(), 1, message.size(), out);
        update.execute({1, id});
        ++written;
    }
    std::fflush(out);
    std::fclose(out);
    transaction.commit();
    return written;
}

// ---- the pipelined bare work on PostgreSQL (libpq pipeline mode) ----

Recordset toRows(const PGresult* result) {
    std::vector<std::string> names;
    for (int c = 0; c < PQnfields(result); ++c) names.emplace_back(PQfname(result, c));
    Recordset rows(names);
    for (int r = 0; r < PQntuples(result); ++r) {
        std::vector<Variant> values;
        for (int c = 0; c < PQnfields(result); ++c) {
            if (PQgetisnull(result, r, c)) {
                values.push_back(Variant::null());
                continue;
            }
            const std::string_view value(PQgetvalue(result, r, c),
                                         static_cast<size_t>(PQgetlength(result, r, c)));
            switch (PQftype(result, c)) {
                case 20:
                case 21:
                case 23:
                    values.emplace_back(static_cast<long long>(*qel::parseDbInteger(value)));
                    break;
                case 700:
                case 701:
                case 1700:
                    values.emplace_back(*qel::parseDbDouble(value));
                    break;
                case 1082:
                case 1114:
                case 1184:
                    values.emplace_back(*qel::parseDbDateTime(value));
                    break;
                default:
                    values.emplace_back(std::string(value));
            }
        }
        rows.addRow(std::move(values));
    }
    if (rows.recordCount() > 0) rows.moveFirst();
    return rows;
}

void check(PGconn* conn, PGresult* result, const char* what) {
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_PIPELINE_SYNC) {
        std::fprintf(stderr, "pipelined bare work: %s: %s\n", what, PQerrorMessage(conn));
        std::abort();
    }
}

// The result of the next statement of the pipeline (and the end marker that follows it).
PGresult* nextResult(PGconn* conn, const char* what) {
    PGresult* result = PQgetResult(conn);
    if (result == nullptr) {
        std::fprintf(stderr, "pipelined bare work: %s: no result\n", what);
        std::abort();
    }
    check(conn, result, what);
    if (PQresultStatus(result) != PGRES_PIPELINE_SYNC && PQgetResult(conn) != nullptr) std::abort();
    return result;
}

long barePipelinedExport(const std::string& connectionString, const std::string& file) {
    Recordset orders;
    std::unique_ptr<BareEdi> edi;
    {
        qel::Connection connection;
        connection.open(connectionString);
        edi = std::make_unique<BareEdi>(connection);
        orders = connection.query(kSelection, {1});
    }
    const char* keywords[] = {"dbname", "options", nullptr};
    const char* values[] = {connectionString.c_str(), "-c DateStyle=ISO,YMD", nullptr};
    PGconn* conn = PQconnectdbParams(keywords, values, 1);
    if (PQstatus(conn) != CONNECTION_OK) std::abort();
    const auto prepare = [&](const char* name, const char* sql) {
        const qel::PostgresStatementText text = qel::toPostgresPlaceholders(sql);
        PGresult* result = PQprepare(conn, name, text.sql.c_str(), text.parameterCount, nullptr);
        check(conn, result, name);
        PQclear(result);
    };
    prepare("h", kHeader);
    prepare("l", kLines);
    prepare("a", kAddresses);
    prepare("u", kUpdate);
    std::vector<std::string> ids;
    for (; !orders.eof(); orders.moveNext()) ids.push_back(orders.field("ORDERID").toText());

    std::FILE* out = std::fopen(file.c_str(), "ab");
    PQenterPipelineMode(conn);
    PQsendQueryParams(conn, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0);
    constexpr size_t kChunk = 1000;
    const char* bis = "1";
    bool begun = false;
    for (size_t from = 0; from < ids.size(); from += kChunk) {
        const size_t to = std::min(ids.size(), from + kChunk);
        for (size_t i = from; i < to; ++i) {
            const char* param[] = {ids[i].c_str()};
            for (const char* name : {"h", "l", "a"})
                PQsendQueryPrepared(conn, name, 1, param, nullptr, nullptr, 0);
        }
        PQpipelineSync(conn);
        if (!begun) {
            PQclear(nextResult(conn, "BEGIN"));
            begun = true;
        }
        std::string chunkText;
        for (size_t i = from; i < to; ++i) {
            PGresult* h = nextResult(conn, "header");
            PGresult* l = nextResult(conn, "lines");
            PGresult* a = nextResult(conn, "addresses");
            chunkText += edi->message(toRows(h), toRows(l), toRows(a));
            PQclear(h);
            PQclear(l);
            PQclear(a);
        }
        PQclear(nextResult(conn, "sync"));
        std::fwrite(chunkText.data(), 1, chunkText.size(), out);
        for (size_t i = from; i < to; ++i) {
            const char* params[] = {bis, ids[i].c_str()};
            PQsendQueryPrepared(conn, "u", 2, params, nullptr, nullptr, 0);
        }
        PQpipelineSync(conn);
        for (size_t i = from; i < to; ++i) PQclear(nextResult(conn, "update"));
        PQclear(nextResult(conn, "sync"));
    }
    std::fflush(out);
    std::fclose(out);
    PQsendQueryParams(conn, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0);
    PQpipelineSync(conn);
    PQclear(nextResult(conn, "COMMIT"));
    PQclear(nextResult(conn, "sync"));
    PQexitPipelineMode(conn);
    PQfinish(conn);
    return static_cast<long>(ids.size());
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The messages of a file, sorted: PostgreSQL returns orders of the same partner in no fixed
// order, so two runs may write the same messages in another order.
std::vector<std::string> messagesOf(const std::string& path) {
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

bool sameMessages(const std::string& ours, const std::string& bare) {
    if (readAll(ours) == readAll(bare)) return true;
    if (messagesOf(ours) == messagesOf(bare)) return true;
    if (std::getenv("QEL_BENCH_KEEP") != nullptr) {
        bench::fs::copy_file(ours, "/tmp/qel-bench-ours.edi", bench::fs::copy_options::overwrite_existing);
        bench::fs::copy_file(bare, "/tmp/qel-bench-bare.edi", bench::fs::copy_options::overwrite_existing);
    }
    return false;
}

// Returns the median time of our EDI export.
double benchExport(bool postgres, int orders, bool xml) {
    bench::Shop shop(postgres, "export");
    {
        qel::Connection connection;
        connection.open(shop.connectionString());
        bench::fillExportOrders(connection, orders);
    }
    shop.settle();
    const std::string ours = shop.home() + "/ours.edi";
    const std::string bare = shop.home() + "/bare.edi";
    const std::string xmlFile = shop.home() + "/ours.xml";
    std::vector<double> oursTimes, bareTimes, pipeTimes, xmlTimes;
    std::vector<double> oursMb, bareMb;
    bool same = true;
    for (int r = 0; r < bench::repeats(); ++r) {
        resetOrders(shop.connectionString(), {ours, bare, xmlFile});
        shop.settle();
        const bench::Run o = bench::runJob({"ours-edi", shop.home(), shop.connectionString(), ours});
        resetOrders(shop.connectionString(), {bare});
        shop.settle();
        const bench::Run b = bench::runJob({"bare", shop.home(), shop.connectionString(), bare});
        if (o.count != orders || b.count != orders) {
            std::fprintf(stderr, "%s %d orders: ours exported %ld, the bare work %ld\n", shop.database(),
                         orders, o.count, b.count);
        }
        same = same && sameMessages(ours, bare);
        oursTimes.push_back(o.seconds);
        bareTimes.push_back(b.seconds);
        oursMb.push_back(o.peakMb);
        bareMb.push_back(b.peakMb);
        if (postgres) {
            resetOrders(shop.connectionString(), {bare});
            shop.settle();
            const bench::Run p =
                bench::runJob({"bare-pipelined", shop.home(), shop.connectionString(), bare});
            same = same && sameMessages(ours, bare);
            pipeTimes.push_back(p.seconds);
        }
        if (xml) {
            resetOrders(shop.connectionString(), {xmlFile});
            shop.settle();
            const bench::Run x = bench::runJob({"ours-xml", shop.home(), shop.connectionString(), xmlFile});
            if (x.count != orders)
                std::fprintf(stderr, "XML export wrote %ld of %d orders\n", x.count, orders);
            xmlTimes.push_back(x.seconds);
        }
    }
    std::printf("# %s %d orders: our file and the bare file %s\n", shop.database(), orders,
                same ? "hold the same messages" : "DIFFER");
    const double oursMedian = bench::median(oursTimes);
    bench::printResult("EDI export", shop.database(), orders, oursMedian, bench::median(bareTimes), "<= 1.5");
    if (postgres)
        bench::printResult("EDI export, bare pipelined", shop.database(), orders, oursMedian,
                           bench::median(pipeTimes), "<= 3");
    bench::printResult("EDI export peak RSS MB", shop.database(), orders, bench::median(oursMb),
                       bench::median(bareMb), "<= 2");
    if (xml)
        bench::printResult("XML export vs our EDI", shop.database(), orders, bench::median(xmlTimes),
                           oursMedian, "<= 1.5");
    return oursMedian;
}

}  // namespace

long runJob(const bench::Job& job) {
    if (job.kind == "ours-edi") return ourExport(job.file, "0");
    if (job.kind == "ours-xml") return ourExport(job.file, "1");
    if (job.kind == "bare") return bareExport(job.connectionString, job.file);
    if (job.kind == "bare-pipelined") return barePipelinedExport(job.connectionString, job.file);
    return -1;
}

int main(int argc, char** argv) {
    if (bench::runJobIfAsked(argc, argv, runJob)) return 0;
    const std::vector<int> sqliteSizes = bench::sizes(argc > 1 ? argv[1] : "10000,100000");
    const std::vector<int> pgSizes = bench::sizes(argc > 2 ? argv[2] : "10000");
    const std::vector<int> xmlSizes = bench::sizes(argc > 3 ? argv[3] : "10000");
    qel::registerAllComponents();
    const bool ok = qel::runGuarded(
        [&] {
            const std::set<int> xml(xmlSizes.begin(), xmlSizes.end());
            std::vector<std::pair<int, double>> sqliteTimes;
            for (int n : sqliteSizes) sqliteTimes.emplace_back(n, benchExport(false, n, xml.count(n) != 0));
            // Growth with the number of orders: ten times the orders may take at most eleven
            // times as long.
            if (sqliteTimes.size() >= 2) {
                const auto [small, smallTime] = sqliteTimes.front();
                const auto [large, largeTime] = sqliteTimes.back();
                char target[32];
                std::snprintf(target, sizeof target, "<= %g", 1.1 * large / small);
                bench::printResult("EDI export, ours at N vs ours at " + std::to_string(small), "SQLite",
                                   large, largeTime, smallTime, target);
            }
            if (!bench::postgresWanted()) {
                if (!pgSizes.empty()) std::printf("# PostgreSQL skipped: QEL_TEST_PG is not set\n");
                return;
            }
            for (int n : pgSizes) benchExport(true, n, xml.count(n) != 0);
        },
        [](const qel::ErrorState& failure) {
            std::fprintf(stderr, "failed: %s\n", failure.Description.c_str());
        });
    return ok ? 0 : 1;
}
