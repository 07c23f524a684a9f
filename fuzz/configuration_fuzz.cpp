// The configuration file reader (OndrelConfiguration.xml, SiteConfiguration.xml) on arbitrary
// bytes, and a look-up of the settings the component asks for.
#include "fuzz/fuzz_support.h"
#include "host/korvex_configuration.h"
#include "platform/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qel;
    fuzz::log();
    runGuarded(
        [&] {
            auto configuration = parseConfiguration(fuzz::textOf(data, size), "OndrelConfiguration.xml");
            for (const auto& [section, settings] : configuration->sections) {
                auto found = settings.find("ConnectionString");
                if (found != settings.end() && found->second.size() > size) __builtin_trap();
            }
        },
        [](const ErrorState&) {});
    fuzz::log().clear();
    return 0;
}
