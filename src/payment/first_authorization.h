// The first authorisation of an order, from the order form the buyer sent: one "ics_auth"
// request for the form's total, logged in AUTHORIZATIONLOG, its reply written back into the form.
// The request is written ahead (a payment intent keyed by the basket): a call killed after the
// gateway accepted leaves the intent open, and the next call for the basket learns that
// authorisation from the gateway and answers with it instead of holding the card twice.
//
// Rules: the merchant reference is the quotation id when the form's "origin" reads as 1, else the
// basket id; the reply values (codes, flags, messages, amount, request id, AVS) go into
// orderForm.values whatever the outcome; true when the gateway accepted. A failure is logged and
// raised again ("CCPayment.doInitAuthorize").
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "payment/payment_session.h"

namespace qel {

bool authorizeOrderForm(PaymentSession& session, OrderForm& orderForm);
// The reply values an order form gets (auth_rcode … request_id, auth_auth_avs), read back from the
// AUTHORIZATIONLOG row of an authorisation; false when no row has that request id.
bool loggedAuthorizationValues(Connection& conn, const std::string& requestId,
                               std::vector<std::pair<std::string, std::string>>& values);

}  // namespace qel
