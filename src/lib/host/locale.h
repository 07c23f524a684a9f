// QelCommon.Locale: the shop's locales, asked for currency symbols.
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry.h"

namespace qel {

inline constexpr const char* kLocaleProgId = "QelCommon.Locale";

class ILocale : public Component {
public:
    // The currency symbol of a locale (Windows locale ids: 1033 "$", 2057 "£", ...); the empty
    // text for a locale the shop does not know.
    virtual std::string GetCurrencySymbol(int32_t localeId) = 0;
    virtual std::string GetEuroSymbol() = 0;
};

}  // namespace qel
