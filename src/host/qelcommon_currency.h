// QelCommon.Currency on the table CURRENCY(CURRENCYCODE, DECIMALS, ISEURO, LOCALEID).
// GetCurrency loads one currency into the object; Decimals answers for it until Release.
#pragma once

#include <optional>

#include "lib/host/currency.h"

namespace qel {

class QelCommonCurrency : public ICurrency {
public:
    bool GetCurrency(const std::string& code) override;
    int32_t Decimals() override;
    Dictionary GetCurrencyAsDict(const std::string& code) override;
    void Release() override;

private:
    std::optional<int32_t> decimals_;
};

}  // namespace qel
