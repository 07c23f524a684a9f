// The fields of a gateway request built from the shop's rows: the authorisation fields of a
// logged authorisation, the offer lines of an order's lines, and the logged rows a request by
// request id (re-authorise, refund) starts from.
//
// Rules:
// - A line's amount is rounded to the currency's decimals (halves to even) after its discount,
//   then its tax, freight and freight tax are added; each line is one offer of quantity 1.
// - Card numbers are opened only here, into the request, and wiped when the function returns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "payment/payment_session.h"

namespace qel {

// What the offer lines add up to, and which lines they are.
struct OfferLines {
    double tax = 0, freight = 0, freightTax = 0;
    std::string lineList;  // "1,2,5"
};

// One offer per row from the current row to the end (rs is left at its end).
OfferLines setOfferLines(Recordset& rs, IcsClient& ics, int16_t decimals);
// setOfferLines for a capture, with the order's tax, shipping and freight-tax totals.
OfferLines setCaptureOfferLines(Recordset& rs, IcsClient& ics, int16_t decimals);

// The card, the amount authorised, the buyer's address and the currency of a logged
// authorisation row; with the card type when `withCardType`.
void setAuthorizationFields(Recordset& rs, IcsClient& ics, bool withCardType);

// Texts a request by request id fails with.
struct LoggedRequestTexts {
    std::string method;          // no row for the request id: "There were no valid lineitems"
    std::string currencyMethod;  // a row without its currency:
    std::string currencyText;    //   logged and raised with these
};

// A request by request id: on a connection of its own, the logged rows `sql` (one "?" for the
// request id) selects, and a client with the merchant id of their currency and the server host,
// handed to `request`. No row, or a first row without its currency, is logged and raised with
// the texts given.
using LoggedRequest = std::function<bool(Recordset& rows, IcsClient& ics, Connection& conn)>;
bool requestOnLoggedRows(PaymentSession& session, const std::string& sql, const std::string& requestId,
                         const LoggedRequestTexts& texts, const LoggedRequest& request);

}  // namespace qel
