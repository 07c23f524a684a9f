/*
 * Writes and reads the last cycle's record as one JSON object in the home's last-cycle file:
 * recordCycleEnd replaces the file whole with the end time, duration and error count, and
 * lastCycle reads it back for the metrics.
 */
#include "shopapi/cycle_record.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/home.h"
#include "requisition/access_tokens.h"
#include "lib/shop_home.h"

namespace qel {
namespace {

std::string recordFile() {
    return ShopHome::current().lastCycleRecord();
}

}  // namespace

void recordCycleEnd(const CycleRecord& record) {
    try {
        const nlohmann::json text = {{"ended", static_cast<int64_t>(record.ended)},
                                     {"seconds", record.seconds},
                                     {"errors", record.errors}};
        replaceFileContents(recordFile(), text.dump() + "\n", 0600);
    } catch (...) {
    }
}

std::optional<CycleRecord> lastCycle() {
    std::ifstream in(recordFile());
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    const auto json = nlohmann::json::parse(text.str(), nullptr, false);
    // A missing or malformed file reads as no record, and any missing field defaults to 0.
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    CycleRecord record;
    record.ended = static_cast<std::time_t>(json.value("ended", int64_t{0}));
    record.seconds = json.value("seconds", 0.0);
    record.errors = json.value("errors", 0);
    return record;
}

}  // namespace qel
