/*
 * Resolves backend instances from the shop tables. SelectBackendByRule walks the caller's keys in
 * the dictionary's order and takes the first key that has a SELECTORRULE row, then loads that
 * instance's properties. SelectBackend loads an instance by its id, and GetRuleEntries lists a
 * rule's key values. Each public method runs its body inside guardRaise, together with its
 * component name and a lambda that builds the context text from its arguments.
 */
#include "host/dravo_selector.h"

#include "host/shop_db.h"
#include "lib/guard.h"

namespace qel {
namespace {

// Properties come in NAME order. An id with no BISPROPERTY rows gives an empty dictionary, not a
// failure.
Dictionary instanceProperties(int32_t bisid) {
    Dictionary properties;
    Recordset rows =
        host::shopQuery("SELECT NAME, VALUE FROM BISPROPERTY WHERE BISID = ? ORDER BY NAME", {bisid});
    for (; !rows.eof(); rows.moveNext()) {
        properties.set(rows.field("NAME").toText(), rows.field("VALUE"));
    }
    return properties;
}

std::string keysText(const Dictionary& keys) {
    std::string text;
    for (const auto& [name, value] : keys.entries()) {
        // For example, keys Country "NL" and Site "2" give "Country = NL, Site = 2".
        text += (text.empty() ? "" : ", ") + name + " = " + textOrEmpty(value);
    }
    return text;
}

}  // namespace

std::shared_ptr<BackendSelection> DravoSelector::SelectBackendByRule(const std::string& rule,
                                                                     const Dictionary& keys) {
    std::shared_ptr<BackendSelection> selection;
    guardRaise(
        "Dravo.Selector.SelectBackendByRule",
        [&] {
            // The first key that matches wins, so the dictionary's order decides between two
            // matching keys; keys after it are never queried.
            for (const auto& [name, value] : keys.entries()) {
                const Variant bisid = host::firstField(
                    host::shopQuery(
                        "SELECT BISID FROM SELECTORRULE WHERE RULENAME = ? AND KEYNAME = ? AND KEYVALUE = ?",
                        {rule, name, textOrEmpty(value)}),
                    "BISID");
                // A key with no SELECTORRULE row gives null, and the loop tries the next key.
                if (bisid.isNull()) continue;
                auto chosen = std::make_shared<BackendSelection>();
                chosen->BISID = bisid.toInt32();
                chosen->BackendProperties = instanceProperties(chosen->BISID);
                selection = std::move(chosen);
                // Returning from the lambda skips the failure below, so selection is set only on
                // this path.
                return;
            }
            // This is reached when no key matched, including for an empty dictionary.
            raiseFailure(errnum::Unspecified,
                         "No backend is selected by the rule " + rule + " for " + keysText(keys));
        },
        [&]() -> Info { return "Rule: " + rule + ", " + keysText(keys); });
    return selection;
}

Dictionary DravoSelector::GetRuleEntries(const std::string& rule) {
    Dictionary entries;
    guardRaise(
        "Dravo.Selector.GetRuleEntries",
        [&] {
            // KEYNAME is not selected, so equal KEYVALUEs under different KEYNAMEs share one
            // entry. Ordering by KEYNAME first keeps the BISID of the smallest KEYNAME, since
            // later duplicates are skipped below.
            Recordset rows = host::shopQuery(
                "SELECT KEYVALUE, BISID FROM SELECTORRULE WHERE RULENAME = ? ORDER BY KEYNAME, KEYVALUE",
                {rule});
            for (; !rows.eof(); rows.moveNext()) {
                const std::string key = rows.field("KEYVALUE").toText();
                if (!entries.exists(key)) entries.add(key, rows.field("BISID"));
            }
        },
        [&]() -> Info { return "Rule: " + rule; });
    return entries;
}

std::shared_ptr<BisInstance> DravoSelector::SelectBackend(int32_t bisid) {
    std::shared_ptr<BisInstance> instance;
    guardRaise(
        "Dravo.Selector.SelectBackend",
        [&] {
            const Recordset rows =
                host::shopQuery("SELECT BACKENDTYPE FROM BISINSTANCE WHERE BISID = ?", {bisid});
            // An unknown id raises rather than giving a null pointer, so a returned instance
            // always stands for an existing row.
            if (rows.isEmpty())
                raiseFailure(errnum::Unspecified, "There is no BIS instance " + std::to_string(bisid));
            auto found = std::make_shared<BisInstance>();
            found->BISID = bisid;
            found->BackendType = textOrEmpty(host::firstField(rows, "BACKENDTYPE"));
            found->Properties = instanceProperties(bisid);
            instance = std::move(found);
        },
        [&]() -> Info { return "BISID: " + std::to_string(bisid); });
    return instance;
}

}  // namespace qel
