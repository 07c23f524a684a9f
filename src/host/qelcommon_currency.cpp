/*
 * Answers currency facts from the CURRENCY table. GetCurrency loads one code's DECIMALS into
 * decimals_, which Decimals then reads until Release or the next GetCurrency clears it.
 * GetCurrencyAsDict reads the same row, leaves decimals_ untouched, and answers an empty
 * dictionary for an unknown code.
 */
#include "host/qelcommon_currency.h"

#include "host/shop_db.h"
#include "lib/guard.h"

namespace qel {
namespace {

Recordset currencyRow(const std::string& code) {
    return host::shopQuery(
        "SELECT CURRENCYCODE, DECIMALS, ISEURO, LOCALEID FROM CURRENCY WHERE CURRENCYCODE = ?", {trim(code)});
}

}  // namespace

bool QelCommonCurrency::GetCurrency(const std::string& code) {
    bool found = false;
    guardRaise(
        "QelCommon.Currency.GetCurrency",
        [&] {
            // Clearing decimals_ first means a failed or unknown lookup leaves no stale value, so
            // Decimals raises InvalidCall.
            decimals_.reset();
            const Recordset row = currencyRow(code);
            if (row.isEmpty()) return;
            decimals_ = host::firstField(row, "DECIMALS").toInt32();
            found = true;
        },
        [&]() -> Info { return "Currency: " + code; });
    return found;
}

int32_t QelCommonCurrency::Decimals() {
    int32_t decimals = 0;
    guardRaise("QelCommon.Currency.Decimals", [&] {
        // Decimals needs a successful GetCurrency first.
        if (!decimals_) raiseFailure(errnum::InvalidCall, "No currency is loaded");
        decimals = *decimals_;
    });
    return decimals;
}

Dictionary QelCommonCurrency::GetCurrencyAsDict(const std::string& code) {
    Dictionary currency;
    guardRaise(
        "QelCommon.Currency.GetCurrencyAsDict",
        [&] {
            const Recordset row = currencyRow(code);
            if (row.isEmpty()) return;
            currency.add("CODE", host::firstField(row, "CURRENCYCODE").toText());
            currency.add("DECIMALS", host::firstField(row, "DECIMALS").toInt32());
            const bool euro = host::firstField(row, "ISEURO").toBool();
            // The same flag goes under both ISEURO and EURO, for callers that read either key.
            currency.add("ISEURO", euro);
            currency.add("EURO", euro);
            currency.add("LOCALEID", host::firstField(row, "LOCALEID"));
        },
        [&]() -> Info { return "Currency: " + code; });
    return currency;
}

void QelCommonCurrency::Release() {
    guardRaise("QelCommon.Currency.Release", [&] { decimals_.reset(); });
}

}  // namespace qel
