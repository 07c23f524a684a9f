// Times the confirmation import (WebOrderConfirmation.Run on a local EDI confirmation file)
// against the bare work in the same run: reading the same lines, per pair the same select and
// the same update with prepared statements, all in one transaction. The import of the same pairs
// as a BizTalk XML document is timed and measured for memory too. Every run is a child process of
// its own; its peak RSS is reported.
//
//   confirm_bench [SQLITE_SIZES [PG_SIZES]]     defaults "100000" and "" (PostgreSQL needs QEL_TEST_PG)
//   QEL_BENCH_REPEAT   runs per measurement (default 3); medians are printed.
#include <fstream>

#include "bench/bench_shop.h"
#include "confirmation/web_order_confirmation.h"
#include "lib/order_process_classes.h"

namespace {

using qel::Variant;

void writeFiles(const std::string& edi, const std::string& xml, int pairs) {
    std::ofstream lines(edi, std::ios::binary);
    std::ofstream document(xml, std::ios::binary);
    document << "<?xml version=\"1.0\"?>\r\n<BizTalk xmlns=\"urn:schemas-biztalk-org:biztalk-0_81\"><Header/>"
                "<Body><QelOrderConfirmation "
                "xmlns=\"urn:schemas-biztalk-org:norda-com/QelOrderConfirmation\">\r\n";
    char line[64];
    for (int i = 0; i < pairs; ++i) {
        std::snprintf(line, sizeof line, "B%07d,S%07d\r\n", i, i);
        lines << line;
        std::snprintf(line, sizeof line, "<SalesOrder><WebOrderId>B%07d</WebOrderId>", i);
        document << line;
        std::snprintf(line, sizeof line, "<SalesOrderNr>S%07d</SalesOrderNr></SalesOrder>\r\n", i);
        document << line;
    }
    document << "</QelOrderConfirmation></Body></BizTalk>\r\n";
}

void resetOrders(const std::string& connectionString) {
    qel::Connection connection;
    connection.open(connectionString);
    connection.execute("UPDATE ORDERHEADER SET ORDERSTATUS = 1, SALESORDERNR = NULL");
    connection.close();
}

long confirmed(const std::string& connectionString) {
    qel::Connection connection;
    connection.open(connectionString);
    const long n =
        static_cast<long>(connection.query("SELECT COUNT(*) AS N FROM ORDERHEADER WHERE ORDERSTATUS <> 1")
                              .field("N")
                              .toInt64());
    connection.close();
    return n;
}

long ourImport(const bench::Job& job, const std::string& messageType) {
    const std::string& file = job.file;
    auto importer = qel::Sls_GetComponent<qel::WebOrderConfirmation>(qel::kWebOrderConfirmationProgId);
    importer->Run("1", file, messageType, ",", "false", "", "", "", "", "", "");
    return confirmed(job.connectionString);
}

long bareImport(const bench::Job& job) {
    const std::string& file = job.file;
    qel::Connection connection;
    connection.open(job.connectionString);
    qel::Command select =
        connection.prepare("SELECT WEBPAYMENTMETHOD, ACKNOWLEDGEMENTURL FROM ORDERHEADER WHERE ORDERID = ?");
    qel::Command update = connection.prepare(
        "UPDATE ORDERHEADER SET ORDERSTATUS = ?, SALESORDERNR = ? WHERE ORDERID = ? AND ORDERSTATUS = 1");
    std::FILE* in = std::fopen(file.c_str(), "rb");
    char buffer[512];
    qel::Transaction transaction(connection);
    while (std::fgets(buffer, sizeof buffer, in) != nullptr) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        const size_t at = line.find(',');
        if (at == std::string::npos || at == 0) continue;
        const std::string key = line.substr(0, at);
        qel::Recordset header = select.query({key});
        if (header.isEmpty()) continue;
        const Variant& method = header.field("WEBPAYMENTMETHOD");
        const Variant& url = header.field("ACKNOWLEDGEMENTURL");
        const int status = !method.isNull() && method.toDouble() == 2 ? 4
                           : !url.isNull() && !url.toText().empty()   ? 2
                                                                      : 6;
        update.execute({status, line.substr(at + 1), key});
    }
    std::fclose(in);
    transaction.commit();
    connection.close();
    return confirmed(job.connectionString);
}

void benchConfirm(bool postgres, int pairs) {
    bench::Shop shop(postgres, "confirm");
    {
        qel::Connection connection;
        connection.open(shop.connectionString());
        bench::fillConfirmOrders(connection, pairs);
    }
    const std::string master = shop.home() + "/confirm-all.txt";
    const std::string masterXml = shop.home() + "/confirm-all.xml";
    writeFiles(master, masterXml, pairs);
    const std::string file = shop.home() + "/confirm.txt";
    const std::string xmlFile = shop.home() + "/confirm.xml";
    std::vector<double> oursTimes, bareTimes, xmlTimes, oursMb, bareMb, xmlMb, oursCpu, bareCpu, xmlCpu;
    for (int r = 0; r < bench::repeats(); ++r) {
        auto ourEdi = [&] {
            resetOrders(shop.connectionString());
            bench::fs::copy_file(master, file, bench::fs::copy_options::overwrite_existing);
            shop.settle();
            return bench::runJob({"ours-edi", shop.home(), shop.connectionString(), file});
        };
        auto bareEdi = [&] {
            resetOrders(shop.connectionString());
            shop.settle();
            return bench::runJob({"bare", shop.home(), shop.connectionString(), master});
        };
        // Which of the two runs first alternates, so that a drift of the machine touches both alike.
        bench::Run o, b;
        if (r % 2 == 0) {
            o = ourEdi();
            b = bareEdi();
        } else {
            b = bareEdi();
            o = ourEdi();
        }
        resetOrders(shop.connectionString());
        bench::fs::copy_file(masterXml, xmlFile, bench::fs::copy_options::overwrite_existing);
        shop.settle();
        const bench::Run x = bench::runJob({"ours-xml", shop.home(), shop.connectionString(), xmlFile});
        if (o.count != pairs || b.count != pairs || x.count != pairs) {
            std::fprintf(stderr, "%s %d pairs: ours confirmed %ld (XML %ld), the bare work %ld\n",
                         shop.database(), pairs, o.count, x.count, b.count);
        }
        oursTimes.push_back(o.seconds);
        bareTimes.push_back(b.seconds);
        xmlTimes.push_back(x.seconds);
        oursCpu.push_back(o.cpuSeconds);
        bareCpu.push_back(b.cpuSeconds);
        xmlCpu.push_back(x.cpuSeconds);
        oursMb.push_back(o.peakMb);
        bareMb.push_back(b.peakMb);
        xmlMb.push_back(x.peakMb);
    }
    std::printf("# %s %d pairs, runs (s) ours EDI:", shop.database(), pairs);
    for (double t : oursTimes) std::printf(" %.3f", t);
    std::printf("  bare:");
    for (double t : bareTimes) std::printf(" %.3f", t);
    std::printf("  ours XML:");
    for (double t : xmlTimes) std::printf(" %.3f", t);
    std::printf("\n");
    // Processor time of the whole process (start-up included), less moved by a busy machine than
    // the wall time.
    std::printf("# %s %d pairs, processor time (s, medians) ours EDI %.3f, bare %.3f, ours XML %.3f\n",
                shop.database(), pairs, bench::median(oursCpu), bench::median(bareCpu),
                bench::median(xmlCpu));
    bench::printResult("confirmation import", shop.database(), pairs, bench::median(oursTimes),
                       bench::median(bareTimes), "<= 1.2");
    bench::printResult("confirmation import peak RSS MB", shop.database(), pairs, bench::median(oursMb),
                       bench::median(bareMb), "<= 2");
    bench::printResult("XML confirmation import vs bare EDI", shop.database(), pairs, bench::median(xmlTimes),
                       bench::median(bareTimes), "-");
    bench::printResult("XML confirmation peak RSS MB", shop.database(), pairs, bench::median(xmlMb),
                       bench::median(bareMb), "<= 2");
}

}  // namespace

long runJob(const bench::Job& job) {
    if (job.kind == "ours-edi") return ourImport(job, "0");
    if (job.kind == "ours-xml") return ourImport(job, "1");
    if (job.kind == "bare") return bareImport(job);
    return -1;
}

int main(int argc, char** argv) {
    if (bench::runJobIfAsked(argc, argv, runJob)) return 0;
    const std::vector<int> sqliteSizes = bench::sizes(argc > 1 ? argv[1] : "100000");
    const std::vector<int> pgSizes = bench::sizes(argc > 2 ? argv[2] : "");
    qel::registerAllComponents();
    const bool ok = qel::runGuarded(
        [&] {
            for (int n : sqliteSizes) benchConfirm(false, n);
            if (pgSizes.empty()) return;
            if (!bench::postgresWanted()) {
                std::printf("# PostgreSQL skipped: QEL_TEST_PG is not set\n");
                return;
            }
            for (int n : pgSizes) benchConfirm(true, n);
        },
        [](const qel::ErrorState& failure) {
            std::fprintf(stderr, "failed: %s\n", failure.Description.c_str());
        });
    return ok ? 0 : 1;
}
