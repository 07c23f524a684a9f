/*
 * Prints what one cycle would do, reading the shop without changing it. printCyclePlan walks the
 * export-file definitions in order through planDefinition, which notes the export and the
 * confirmation import of each. The walk stops at a definition the cycle would stop at; otherwise
 * planLaterSteps then counts the later steps. The sentences go to the given stream or, with json,
 * only into the notes of a JSON object printed at the end. The orders without a BIS are carried in
 * one counter shared across definitions, added to the first export that runs and then zeroed.
 */
#include "cli/cycle_plan.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/command_line.h"
#include "cli/json_output.h"
#include "host/home.h"
#include "lib/export_file_definition.h"
#include "lib/host/order_export_file.h"
#include "lib/sales.h"
#include "orderprocess/cc_order_process.h"
#include "orders/order_counts.h"
#include "orders/order_selections.h"

namespace qel::cli {

namespace {

namespace fs = std::filesystem;

// plural(1, "line", "lines") gives "1 line"; 0 and every other count take the plural, as in "0
// lines".
std::string plural(int64_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The non-blank lines of a local confirmation file (CR, LF and CR LF each end a line, as the
// import reads them), or its size for an XML document.
std::string confirmationContent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Leading spaces, tabs and line ends are skipped, so a file whose first other character is '<'
    // is taken as XML and only its size in bytes is given.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text[first] == '<')
        return "an XML document of " + std::to_string(text.size()) + " bytes";
    int64_t lines = 0;
    bool blank = true;
    // A line counts once when it holds any character other than a space or tab. Example:
    // "a\r\n\nb" counts "a" at '\r', skips the empty line and counts "b" after the loop, giving 2
    // lines.
    for (const char c : text) {
        if (c == '\r' || c == '\n') {
            if (!blank) ++lines;
            blank = true;
        } else if (c != ' ' && c != '\t') {
            blank = false;
        }
    }
    // A last line without a line end still counts.
    if (!blank) ++lines;
    return plural(lines, "line", "lines");
}

// What the handshake would answer now, for a local definition; "" when it lets the work run.
std::string handshakeHold(const ExportFileDefinition& definition) {
    // Without the semaphore the handshake never holds the work back.
    if (!definition.useEdiSemaphore.on()) return "";
    std::error_code error;
    // With an error_code, fs::exists does not throw; a path that cannot be checked reads as
    // absent.
    const auto present = [&](const char* name) {
        return fs::exists(CCOrderProcess::commandFileForEDIExportFile(definition.fileName, name), error);
    };
    // command.fil is checked first, so when both files are missing the note names the absent
    // command.fil.
    if (!present("command.fil"))
        return "command.fil is absent: the backend is busy, the cycle skips this BIS";
    if (present("command.end"))
        return "command.end is present: the backend has stopped EDI, the cycle skips this BIS";
    return "";
}

// What the plan says about one export-file definition: its entry, and whether the cycle stops at
// it (nothing after it runs).
struct DefinitionPlan {
    Json entry;
    bool stopsCycle = false;
};

// The export and import of the definition `rows` stands at. `waiting` holds the orders waiting for
// their export by BISID; those without a BIS (`withoutBis`) go with the first export that runs.
DefinitionPlan planDefinition(const Recordset& rows, std::map<std::string, int64_t>& waiting, int64_t& withoutBis,
                              std::ostream& out) {
    // textOrEmpty gives "" for a null BISID, which below marks the definition as one the cycle
    // stops at.
    const std::string bis = textOrEmpty(rows.field("BISID"));
    DefinitionPlan plan;
    // The entry starts with 0 orders and no notes, so the early returns still give a complete
    // entry.
    plan.entry = {{"bisid", jsonNumber(rows.field("BISID"))}, {"orders_to_export", 0}, {"notes", Json::array()}};
    const std::string prefix = "BIS " + (bis.empty() ? std::string("?") : bis) + ": ";
    const auto note = [&](const std::string& sentence) {
        out << prefix << sentence << "\n";
        plan.entry["notes"].push_back(sentence);
    };
    ExportFileDefinition definition;
    std::string unreadable;
    // A definition that cannot be read is caught here; its cause is kept only to tell that the
    // read failed.
    runGuarded([&] { definition = readExportFileDefinition(rows); },
               [&](const ErrorState& failure) { unreadable = oneLineCause(failure.Description); });
    // An unreadable definition or one without a BISID ends the plan, as every definition after it
    // would not run either.
    if (!unreadable.empty() || bis.empty()) {
        note("the cycle stops at this definition (USEFTP '" + textOrEmpty(rows.field("USEFTP")) + "', BISID '" + bis +
             "'); nothing after it runs (qelorder doctor)");
        plan.stopsCycle = true;
        return plan;
    }
    // Message type 2 returns before the waiting orders are taken, so the orders without a BIS go
    // on to a later definition.
    if (definition.exportMessageType == "2") {
        note("asks the backend to create the sales orders itself (message type 2)");
        return plan;
    }
    const bool ftp = definition.ftp.ftpMode();
    // Over FTP the handshake files are only named. A local definition held by the handshake
    // returns here and leaves its orders, and those without a BIS, for a later definition.
    if (ftp) {
        if (definition.useEdiSemaphore.on())
            note("handshake files on " + definition.ftp.system + " not looked at in a dry run");
    } else if (const std::string hold = handshakeHold(definition); !hold.empty()) {
        note(hold);
        return plan;
    }
    // waiting[bis] inserts 0 for a BIS with no waiting orders. Example: waiting {"7": 3} and
    // withoutBis 2 give 5 orders, "2 of them without a BIS yet"; withoutBis then drops to 0, so
    // the next definition counts only its own.
    const int64_t orders = waiting[bis] + withoutBis;
    plan.entry["orders_to_export"] = orders;
    note(plural(orders, "order", "orders") + " to export to " + definition.fileName +
         (ftp ? " on " + definition.ftp.system : "") +
         (withoutBis > 0 ? " (" + std::to_string(withoutBis) + " of them without a BIS yet)" : ""));
    withoutBis = 0;
    std::error_code error;
    // A local confirmation file counts only when it is a regular file; a failed check reads as no
    // file.
    if (ftp) {
        note("confirmation file " + definition.confirmationFileName + " on " + definition.ftp.system +
             " not looked at in a dry run");
    } else if (fs::is_regular_file(definition.confirmationFileName, error)) {
        note("confirmation file " + definition.confirmationFileName + " to import (" +
             confirmationContent(definition.confirmationFileName) + ")");
    } else {
        note("no confirmation file to import");
    }
    return plan;
}

// The later steps, counted on the shop as it stands (the import adds to them), with the same
// selections the steps work on.
Json planLaterSteps(std::ostream& out) {
    // Each step is stored under its name with spaces made underscores, so "backend status" becomes
    // "backend_status".
    Json steps = Json::object();
    const auto line = [&](const std::string& step, int64_t count, const std::string& one, const std::string& many) {
        out << step << ": " << plural(count, one, many) << "\n";
        steps[replaceAll(step, " ", "_")] = count;
    };
    // Every count is taken on the same connection with the selection the matching step works on.
    const std::string shop = Sls_ConnectionString();
    line("acknowledgements", countOf(shop, ordersWaitingForAcknowledgement()),
         "confirmed requisition order to acknowledge", "confirmed requisition orders to acknowledge");
    line("allocation", countOf(shop, linesWaitingForAllocation()),
         "line of a confirmed card order to ask the backend about",
         "lines of confirmed card orders to ask the backend about");
    line("payment", countOf(shop, linesReadyToCharge()),
         "allocated line ready to be charged (by qelorder pay --ready, not by the cycle)",
         "allocated lines ready to be charged (by qelorder pay --ready, not by the cycle)");
    line("backend status", countOf(shop, linesWaitingForBillingReport()),
         "captured line whose billing step goes to the backend",
         "captured lines whose billing step goes to the backend");
    line("fulfilment", countOf(shop, ordersReadyToFulfil()), "card order with every line billed to close",
         "card orders with every line billed to close");
    out << "counts after the first step are the shop's as it stands; the export and import above add to "
           "them\n";
    return steps;
}

}  // namespace

int printCyclePlan(std::ostream& shown, bool json) {
    // With --json the sentences go into the JSON object instead (docs/json.md).
    std::ostringstream kept;
    // With json the plain sentences go to a local buffer that is never shown; the notes of each
    // definition carry them into the JSON object.
    std::ostream& out = json ? kept : shown;
    // "complete" stays true unless a definition stops the walk.
    Json plan = {{"home", homeFolder()}, {"complete", true}};
    Json definitions = Json::array();
    Json steps = Json::object();
    // The lambda sets failed to 1 when a definition would stop the cycle.
    const int code = runReporting("cycle", [&](int& failed) {
        out << "dry run of one cycle on the shop at " << homeFolder() << " (nothing is changed)\n";
        std::map<std::string, int64_t> waiting = countWaitingForExportByBis(Sls_ConnectionString());
        // The orders under an empty BISID are those without a BIS; waiting[""] inserts 0 when
        // there are none.
        int64_t withoutBis = waiting[""];
        Recordset rows = Sls_GetComponent<IOrderExportFile>(kOrderExportFileProgId)->GetAllInstances();
        if (rows.isEmpty()) out << "no export-file definitions: nothing is exported or imported\n";
        for (; !rows.eof(); rows.moveNext()) {
            DefinitionPlan definition = planDefinition(rows, waiting, withoutBis, out);
            definitions.push_back(std::move(definition.entry));
            // A definition the cycle stops at ends the walk before the later steps, which are then
            // neither printed nor counted.
            if (definition.stopsCycle) {
                plan["complete"] = false;
                failed = 1;
                return;
            }
        }
        steps = planLaterSteps(out);
    });
    // The JSON object is printed whatever the code, with the definitions and steps gathered up to
    // the point the walk ended.
    if (json) {
        plan["definitions"] = std::move(definitions);
        plan["steps"] = std::move(steps);
        printJson(plan, shown);
    }
    return code;
}

}  // namespace qel::cli
