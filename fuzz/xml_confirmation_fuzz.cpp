// The XML (BizTalk) confirmation reader on arbitrary bytes: the element stream (read in small
// chunks, so that elements and markup straddle the window's edges) must give exactly what the
// whole-document reader gives: the same pairs, lines and source texts, the same log entries and
// the same failure, and the same elements rejected.
#include <tuple>
#include <vector>

#include "confirmation/confirmation_readers.h"
#include "fuzz/fuzz_support.h"
#include "platform/failure.h"

namespace {

struct Outcome {
    std::vector<std::tuple<std::string, std::string, size_t, std::string>> pairs;
    std::vector<std::string> logged;
    std::string failure;

    bool operator==(const Outcome&) const = default;
};

template <class Read>
Outcome outcomeOf(Read read) {
    using namespace qel;
    Outcome outcome;
    fuzz::log().clear();
    runGuarded(
        [&] {
            const ConfirmationMap map = read();
            for (size_t k = 0; k < map.count(); ++k) {
                ConfirmationSource source = map.source(k);
                outcome.pairs.emplace_back(map.key(k), map.item(k), source.line, std::move(source.text));
            }
            // What either reader rejects, it rejects alike: the same source, line and cause.
            for (size_t r = 0; r < map.rejectedCount(); ++r) {
                ConfirmationSource source = map.rejectedSource(r);
                outcome.pairs.emplace_back("", map.rejectedReason(r), source.line, std::move(source.text));
            }
        },
        [&](const ErrorState& state) { outcome.failure = std::to_string(state.Number) + state.Description; });
    for (const auto& entry : fuzz::log().entries()) outcome.logged.push_back(entry.text);
    fuzz::log().clear();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qel;
    const std::string_view text = fuzz::textOf(data, size);
    const Outcome whole = outcomeOf([&] { return readConfirmationXmlDocument(text, "fuzz.xml"); });
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
        const Outcome streamed = outcomeOf([&] { return readConfirmationXml(text, "fuzz.xml", chunk); });
        if (!(streamed == whole)) __builtin_trap();
    }
    return 0;
}
