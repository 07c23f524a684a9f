// The EDI confirmation reader on arbitrary bytes. The first byte is the field separator, the rest
// is the file's text.
#include "confirmation/confirmation_readers.h"
#include "fuzz/fuzz_support.h"
#include "platform/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qel;
    if (size == 0) return 0;
    fuzz::log();
    const std::string separator(1, static_cast<char>(data[0]));
    const std::string_view text = fuzz::textOf(data + 1, size - 1);
    runGuarded(
        [&] {
            ConfirmationMap map = readConfirmationLines(text, separator, "fuzz.txt");
            // Every pair keeps the line it came from, lines count upwards, and the kept line read
            // on its own gives the same pair again (what a re-fed .rejected file relies on).
            size_t previous = 0;
            for (size_t k = 0; k < map.count(); ++k) {
                const ConfirmationSource source = map.source(k);
                if (source.line <= previous || source.text.size() > text.size()) __builtin_trap();
                previous = source.line;
                ConfirmationMap again = readConfirmationLines(source.text, separator, "fuzz.txt");
                if (again.count() != 1 || again.key(0) != map.key(k) || again.item(0) != map.item(k))
                    __builtin_trap();
            }
        },
        [](const ErrorState&) {});
    fuzz::log().clear();
    return 0;
}
