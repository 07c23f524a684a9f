// The XML (BizTalk) confirmation reader on arbitrary bytes.
#include "confirmation/confirmation_readers.h"
#include "fuzz/fuzz_support.h"
#include "platform/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qel;
    fuzz::log();
    runGuarded([&] { readConfirmationXml(fuzz::textOf(data, size), "fuzz.xml"); }, [](const ErrorState&) {});
    fuzz::log().clear();
    return 0;
}
