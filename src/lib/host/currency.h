// QelCommon.Currency: currencies of the shop.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dictionary.h"
#include "platform/registry.h"

namespace qel {

inline constexpr const char* kCurrencyProgId = "QelCommon.Currency";

class ICurrency : public Component {
public:
    // Loads a currency; false when the code is unknown. Decimals() then answers for it.
    virtual bool GetCurrency(const std::string& code) = 0;
    virtual int32_t Decimals() = 0;
    // "CODE", "DECIMALS", "ISEURO" and "EURO" (both Boolean, the same) and "LOCALEID" of a
    // currency; empty when unknown.
    virtual Dictionary GetCurrencyAsDict(const std::string& code) = 0;
    virtual void Release() = 0;
};

}  // namespace qel
