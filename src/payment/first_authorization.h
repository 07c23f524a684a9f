// The first authorisation of an order, from the order form the buyer sent: one "ics_auth"
// request for the form's total, logged in AUTHORIZATIONLOG, its reply written back into the form.
//
// Rules: the merchant reference is the quotation id when the form's "origin" reads as 1, else the
// basket id; the reply values (codes, flags, messages, amount, request id, AVS) go into
// orderForm.values whatever the outcome; true when the gateway accepted. A failure is logged and
// raised again ("CCPayment.doInitAuthorize").
#pragma once

#include "payment/payment_session.h"

namespace qel {

bool authorizeOrderForm(PaymentSession& session, OrderForm& orderForm);

}  // namespace qel
