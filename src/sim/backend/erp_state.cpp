/*
 * Keeps the simulated ERP's orders, lines, behaviour settings and latency in an SQLite database
 * and answers allocation and billing-step calls from it. Every ErpState for the same connection
 * string in a process shares one Connection, found through a static map of weak pointers. Each
 * public method holds a Turn, which locks that connection's mutex for as long as its queries run.
 * allocate and updateOrderStatus first sleep for the configured latency, then find the line
 * (creating it for orders recorded without lines), merge the product and order behaviour, and
 * update the line inside a transaction. setBehaviour merges its settings into the stored row in
 * the same way effectiveBehaviour merges them when reading.
 */
#include "sim/backend/erp_state.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "host/home.h"
#include "platform/process/clock.h"
#include "platform/db/connection.h"
#include "platform/failure.h"

namespace qel::sim {

namespace {

// Every statement uses IF NOT EXISTS, so running the script on an existing database changes
// nothing. OPENLINES is 1 for an order recorded without lines, and ERPSETTING holds the 'latency'
// value.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS ERPSALESORDER (
    SALESORDERNR TEXT NOT NULL PRIMARY KEY,
    WEBORDERID   TEXT NOT NULL,
    BISID        TEXT,
    CREATED      TIMESTAMP,
    OPENLINES    INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS ERPSALESORDERLINE (
    SALESORDERNR TEXT NOT NULL,
    LINENR       INTEGER NOT NULL,
    PARTNUMBER   TEXT,
    ALLOCATED    INTEGER NOT NULL DEFAULT 0,
    ATTEMPTS     INTEGER NOT NULL DEFAULT 0,
    STEP         INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (SALESORDERNR, LINENR)
);
CREATE TABLE IF NOT EXISTS ERPBEHAVIOUR (
    SCOPE         TEXT NOT NULL,
    KEYVALUE      TEXT NOT NULL,
    ALLOCATION    TEXT,
    ATTEMPTS      INTEGER,
    BILLINGREASON INTEGER,
    KXERROR       INTEGER,
    PRIMARY KEY (SCOPE, KEYVALUE)
);
CREATE TABLE IF NOT EXISTS ERPSETTING (
    NAME  TEXT NOT NULL PRIMARY KEY,
    VALUE INTEGER
);
)sql";

// The two codes allocate makes up itself; any other nonzero code it returns comes from a
// behaviour's kxError.
constexpr int32_t kCommittedQuantityNotOkay = 1;
constexpr int32_t kNoOrderLineFound = 2;

// Treats both NULL and empty as unset, so a NULL ATTEMPTS column reads as no value rather than 0.
std::optional<int32_t> optionalInt(const Variant& value) {
    if (value.isNull() || value.isEmpty()) return std::nullopt;
    return value.toInt32();
}

Variant toField(const std::optional<int32_t>& value) {
    return value ? Variant(*value) : Variant::null();
}

// Any text other than the three stored words reads as unset, which later behaves like AtOnce.
std::optional<ErpAllocation> allocationOf(const Variant& value) {
    const std::string text = textOrEmpty(value);
    if (text == "at-once") return ErpAllocation::AtOnce;
    if (text == "after") return ErpAllocation::AfterAttempts;
    if (text == "never") return ErpAllocation::Never;
    return std::nullopt;
}

Variant allocationField(const std::optional<ErpAllocation>& allocation) {
    if (!allocation) return Variant::null();
    switch (*allocation) {
        case ErpAllocation::AtOnce:
            return "at-once";
        case ErpAllocation::AfterAttempts:
            return "after";
        case ErpAllocation::Never:
            return "never";
    }
    return Variant::null();
}

// Reads the recordset's current row.
ErpBehaviour behaviourOf(const Recordset& row) {
    ErpBehaviour behaviour;
    behaviour.scope = row.field("SCOPE").toText();
    behaviour.key = row.field("KEYVALUE").toText();
    behaviour.allocation = allocationOf(row.field("ALLOCATION"));
    behaviour.attempts = optionalInt(row.field("ATTEMPTS"));
    behaviour.billingReason = optionalInt(row.field("BILLINGREASON"));
    behaviour.kxError = optionalInt(row.field("KXERROR"));
    return behaviour;
}

// The behaviour for one line: the order's settings over the product's.
ErpBehaviour effectiveBehaviour(Connection& db, const std::string& webOrderId,
                                const std::string& salesOrderNr, const std::string& partNumber) {
    // Starts with everything unset; each later merge overrides the earlier ones. The order is
    // product, then sales order number, then web order id, so product Never followed by order
    // AtOnce gives AtOnce.
    ErpBehaviour effective;
    const auto merge = [&](const std::string& scope, const std::string& key) {
        Recordset rows =
            db.query("SELECT * FROM ERPBEHAVIOUR WHERE SCOPE = ? AND KEYVALUE = ?", {scope, key});
        if (rows.isEmpty()) return;
        const ErpBehaviour found = behaviourOf(rows);
        // Allocation and attempts move together, so an order-level allocation with no attempts
        // also drops the product's attempts count.
        if (found.allocation) {
            effective.allocation = found.allocation;
            effective.attempts = found.attempts;
        }
        if (found.billingReason) effective.billingReason = found.billingReason;
        if (found.kxError) effective.kxError = found.kxError;
    };
    merge("product", partNumber);
    merge("order", salesOrderNr);
    merge("order", webOrderId);
    return effective;
}

// The line with its order's web order id; a sales order whose export message carried no line
// records (the EDI message of the non-"kx" backends) takes each line as it is first asked for.
Recordset findLine(Connection& db, const std::string& salesOrderNr, int32_t lineNr) {
    const auto query = [&] {
        return db.query(
            "SELECT l.PARTNUMBER, l.ALLOCATED, l.ATTEMPTS, l.STEP, o.WEBORDERID FROM ERPSALESORDERLINE l "
            "INNER JOIN "
            "ERPSALESORDER o ON o.SALESORDERNR = l.SALESORDERNR WHERE l.SALESORDERNR = ? AND l.LINENR = ?",
            {salesOrderNr, lineNr});
    };
    Recordset line = query();
    if (!line.isEmpty()) return line;
    const int64_t added = db.execute(
        "INSERT INTO ERPSALESORDERLINE (SALESORDERNR, LINENR) SELECT SALESORDERNR, ? FROM ERPSALESORDER "
        "WHERE "
        "SALESORDERNR = ? AND OPENLINES = 1",
        {lineNr, salesOrderNr});
    return added > 0 ? query() : line;
}

// The ERP's own database: WAL with synchronous NORMAL, as a simulator of an outside system needs
// no flush to disk per answer (a crash of the process loses nothing; a power cut may lose the
// last answers).
void openErp(Connection& db, const std::string& connectionString) {
    db.open(connectionString);
    db.execute("PRAGMA synchronous=NORMAL");
}

// The ERP objects of one process that are alive share one connection per database, taken in
// turns: the threads of a pass then wait on a mutex instead of in SQLite's busy handler (which
// sleeps a millisecond and more whenever a writer meets another), and no connection rereads the
// pages another one wrote.
std::shared_ptr<ErpState::Shared> sharedConnection(const std::string& connectionString) {
    // Weak pointers let the connection close when the last ErpState using it goes away; the next
    // one finds the slot expired and creates a new Shared in the same slot.
    static std::mutex guard;
    static std::map<std::string, std::weak_ptr<ErpState::Shared>> shared;
    std::lock_guard lock(guard);
    std::weak_ptr<ErpState::Shared>& slot = shared[connectionString];
    std::shared_ptr<ErpState::Shared> found = slot.lock();
    if (!found) {
        found = std::make_shared<ErpState::Shared>();
        slot = found;
    }
    return found;
}

}  // namespace

std::string ErpState::defaultPath() {
    return homeFolder() + "/backend-sim/erp.db";
}

// The mutex is locked in the initializer list before the connection is checked, so only one thread
// ever opens the shared connection.
ErpState::Turn::Turn(Shared& shared, const std::string& connectionString) : lock(shared.turn), db(shared.db) {
    if (!db.isOpen()) openErp(db, connectionString);
}

ErpState::Turn ErpState::take() {
    return Turn(*shared_, connectionString_);
}

// shared_ is declared after connectionString_, so it is initialized from the already-built
// connection string.
ErpState::ErpState(std::string databasePath)
    : connectionString_("sqlite:" + databasePath), shared_(sharedConnection(connectionString_)) {
    // The business object interfaces open the state once per call: create the tables only the
    // first time a process meets a database.
    static std::mutex mutex;
    static std::set<std::string> ready;
    std::lock_guard lock(mutex);
    // The file's existence is checked as well, so a database deleted after its first use gets its
    // tables created again. The schema is run on a separate short-lived Connection, not the shared
    // one.
    if (ready.count(databasePath) && std::filesystem::exists(databasePath)) return;
    std::filesystem::create_directories(std::filesystem::path(databasePath).parent_path());
    Connection db;
    openErp(db, connectionString_);
    db.executeScript(kSchema);
    ready.insert(databasePath);
}

void ErpState::recordSalesOrder(const ErpSalesOrder& order) {
    // The Turn keeps other ErpState objects in this process off the connection until the method
    // returns.
    const Turn turn = take();
    Connection& db = turn.db;
    Transaction transaction(db);
    // Deleting the lines and then the order replaces the record entirely, so a re-recorded order
    // starts again with ALLOCATED, ATTEMPTS and STEP at 0.
    db.execute("DELETE FROM ERPSALESORDERLINE WHERE SALESORDERNR = ?", {order.salesOrderNr});
    db.execute("DELETE FROM ERPSALESORDER WHERE SALESORDERNR = ?", {order.salesOrderNr});
    db.execute(
        "INSERT INTO ERPSALESORDER (SALESORDERNR, WEBORDERID, BISID, CREATED, OPENLINES) VALUES (?, ?, ?, ?, "
        "?)",
        {order.salesOrderNr, order.webOrderId, order.bisid, Variant(now()), order.lines.empty() ? 1 : 0});
    Command insert =
        db.prepare("INSERT INTO ERPSALESORDERLINE (SALESORDERNR, LINENR, PARTNUMBER) VALUES (?, ?, ?)");
    for (const ErpOrderLine& line : order.lines)
        insert.execute({order.salesOrderNr, line.lineNr, line.partNumber});
    transaction.commit();
}

int ErpState::latencyMs() {
    // The value is cached per object: a latency another process sets later is seen only by
    // ErpState objects created after that. setLatencyMs updates its own object's cache directly.
    if (!latencyMs_) {
        const Turn turn = take();
        Recordset row = turn.db.query("SELECT VALUE FROM ERPSETTING WHERE NAME = 'latency'");
        // A missing row or a NULL value both mean no delay.
        latencyMs_ = row.isEmpty() || row.field("VALUE").isNull() ? 0 : row.field("VALUE").toInt32();
    }
    return *latencyMs_;
}

void ErpState::setLatencyMs(int milliseconds) {
    const Turn turn = take();
    Connection& db = turn.db;
    Transaction transaction(db);
    // A delete followed by an insert, inside the transaction, acts as an upsert on the single
    // 'latency' row.
    db.execute("DELETE FROM ERPSETTING WHERE NAME = 'latency'");
    db.execute("INSERT INTO ERPSETTING (NAME, VALUE) VALUES ('latency', ?)", {milliseconds});
    transaction.commit();
    latencyMs_ = milliseconds;
}

void ErpState::answerLate() {
    // The sleep happens before take() in allocate and updateOrderStatus, so concurrent callers
    // wait side by side instead of holding the mutex while they wait.
    if (const int wait = latencyMs(); wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
}

int32_t ErpState::allocate(const std::string& salesOrderNr, int32_t lineNr) {
    answerLate();
    const Turn turn = take();
    Connection& db = turn.db;
    Transaction transaction(db);
    Recordset line = findLine(db, salesOrderNr, lineNr);
    if (line.isEmpty()) return kNoOrderLineFound;
    const ErpBehaviour behaviour = effectiveBehaviour(db, line.field("WEBORDERID").toText(), salesOrderNr,
                                                      textOrEmpty(line.field("PARTNUMBER")));
    // A nonzero kxError is answered on every attempt, even for an already allocated line, and the
    // attempt is not counted.
    if (behaviour.kxError.value_or(0) != 0) return *behaviour.kxError;
    // An already allocated line answers 0 again without counting another attempt.
    if (line.field("ALLOCATED").toInt32() != 0) return 0;

    // Counts the current call. With AfterAttempts 3, the stored counts 0, 1, 2 become attempts 1,
    // 2, 3, and the third call allocates; with attempts unset the limit is 1, so the first call
    // allocates.
    const int32_t attempts = line.field("ATTEMPTS").toInt32() + 1;
    bool allocated = true;
    switch (behaviour.allocation.value_or(ErpAllocation::AtOnce)) {
        case ErpAllocation::AtOnce:
            break;
        case ErpAllocation::AfterAttempts:
            allocated = attempts >= behaviour.attempts.value_or(1);
            break;
        case ErpAllocation::Never:
            allocated = false;
            break;
    }
    // The count is stored even when allocation fails, so the next call continues counting from it.
    db.execute(
        "UPDATE ERPSALESORDERLINE SET ATTEMPTS = ?, ALLOCATED = ? WHERE SALESORDERNR = ? AND LINENR = ?",
        {attempts, allocated ? 1 : 0, salesOrderNr, lineNr});
    transaction.commit();
    return allocated ? 0 : kCommittedQuantityNotOkay;
}

ErpStatusAnswer ErpState::updateOrderStatus(const std::string& salesOrderNr, int32_t lineNr,
                                            int32_t stepNumber) {
    answerLate();
    const Turn turn = take();
    Connection& db = turn.db;
    Transaction transaction(db);
    Recordset line = findLine(db, salesOrderNr, lineNr);
    // An unknown line answers Success 0 with ReasonCode 0.
    if (line.isEmpty()) return {0, 0};
    const ErpBehaviour behaviour = effectiveBehaviour(db, line.field("WEBORDERID").toText(), salesOrderNr,
                                                      textOrEmpty(line.field("PARTNUMBER")));
    const int32_t reason = behaviour.billingReason.value_or(0);
    // A billing reason is answered before the allocation and step checks are made.
    if (reason != 0) return {0, static_cast<int16_t>(reason)};
    if (line.field("ALLOCATED").toInt32() == 0) return {0, 20};
    // Any step at or below the stored one is refused; for example, with STEP 70, a request for
    // step 60 or step 70 answers 10.
    if (line.field("STEP").toInt32() >= stepNumber) return {0, 10};
    db.execute("UPDATE ERPSALESORDERLINE SET STEP = ? WHERE SALESORDERNR = ? AND LINENR = ?",
               {stepNumber, salesOrderNr, lineNr});
    transaction.commit();
    return {1, 0};
}

void ErpState::setBehaviour(const ErpBehaviour& behaviour) {
    // Only the scope is checked; any key is accepted.
    if (behaviour.scope != "product" && behaviour.scope != "order")
        raiseFailure(errnum::InvalidCall,
                     "A behaviour applies to a product or an order, not to " + behaviour.scope);
    const Turn turn = take();
    Connection& db = turn.db;
    Transaction transaction(db);
    Recordset rows = db.query("SELECT * FROM ERPBEHAVIOUR WHERE SCOPE = ? AND KEYVALUE = ?",
                              {behaviour.scope, behaviour.key});
    // A new row starts with every setting unset; an existing row keeps the settings the call does
    // not give.
    ErpBehaviour merged =
        rows.isEmpty() ? ErpBehaviour{behaviour.scope, behaviour.key, {}, {}, {}, {}} : behaviourOf(rows);
    if (behaviour.allocation) {
        merged.allocation = behaviour.allocation;
        merged.attempts = behaviour.attempts;
    }
    if (behaviour.billingReason) merged.billingReason = behaviour.billingReason;
    if (behaviour.kxError) merged.kxError = behaviour.kxError;
    // The merged row replaces the old one by deleting it and inserting the new values.
    db.execute("DELETE FROM ERPBEHAVIOUR WHERE SCOPE = ? AND KEYVALUE = ?", {behaviour.scope, behaviour.key});
    db.execute(
        "INSERT INTO ERPBEHAVIOUR (SCOPE, KEYVALUE, ALLOCATION, ATTEMPTS, BILLINGREASON, KXERROR) VALUES (?, "
        "?, ?, ?, "
        "?, ?)",
        {merged.scope, merged.key, allocationField(merged.allocation), toField(merged.attempts),
         toField(merged.billingReason), toField(merged.kxError)});
    transaction.commit();
}

void ErpState::clearBehaviour(const std::string& scope, const std::string& key) {
    const Turn turn = take();
    Connection& db = turn.db;
    db.execute("DELETE FROM ERPBEHAVIOUR WHERE SCOPE = ? AND KEYVALUE = ?", {scope, key});
}

void ErpState::clearAllBehaviour() {
    const Turn turn = take();
    Connection& db = turn.db;
    db.execute("DELETE FROM ERPBEHAVIOUR");
}

std::vector<ErpBehaviour> ErpState::behaviours() {
    const Turn turn = take();
    Connection& db = turn.db;
    std::vector<ErpBehaviour> found;
    // Sorted by scope and then key, so "order" rows come before "product" rows.
    for (Recordset rows = db.query("SELECT * FROM ERPBEHAVIOUR ORDER BY SCOPE, KEYVALUE"); !rows.eof();
         rows.moveNext()) {
        found.push_back(behaviourOf(rows));
    }
    return found;
}

Recordset ErpState::lines() {
    const Turn turn = take();
    Connection& db = turn.db;
    return db.query(
        "SELECT l.SALESORDERNR, o.WEBORDERID, o.BISID, l.LINENR, l.PARTNUMBER, l.ALLOCATED, l.ATTEMPTS, "
        "l.STEP FROM "
        "ERPSALESORDERLINE l INNER JOIN ERPSALESORDER o ON o.SALESORDERNR = l.SALESORDERNR ORDER BY "
        "l.SALESORDERNR, "
        "l.LINENR");
}

// For example, AfterAttempts with attempts 3 gives "after 3 attempts"; unset attempts show as 1,
// which is the same default allocate uses. An unset allocation gives "".
std::string allocationText(const ErpBehaviour& behaviour) {
    if (!behaviour.allocation) return "";
    switch (*behaviour.allocation) {
        case ErpAllocation::AtOnce:
            return "at-once";
        case ErpAllocation::AfterAttempts:
            return "after " + std::to_string(behaviour.attempts.value_or(1)) + " attempts";
        case ErpAllocation::Never:
            return "never";
    }
    return "";
}

}  // namespace qel::sim
