// QelCommon.Locale: currency symbols of the locales the shop sells in, by Windows locale id.
#pragma once

#include "lib/host/locale.h"

namespace qel {

class QelCommonLocale : public ILocale {
public:
    std::string GetCurrencySymbol(int32_t localeId) override;
    std::string GetEuroSymbol() override;
};

}  // namespace qel
