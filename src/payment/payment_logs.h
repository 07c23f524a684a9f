// The rows of the three transaction logs, built from the gateway client after Send: the bound
// values in the column order of each table's log statement (payment_journal.h holds the
// statements). CCPayment inserts them; the payment journal keeps them when inserting fails.
#pragma once

#include <string>
#include <vector>

#include "platform/variant.h"

namespace qel {

class IcsClient;

// Lenient rows never fail on a reply value: a code or request id that is not a number is kept
// as it came (codes as Null), for the journal of an accepted capture.
std::vector<Variant> authLogRow(const std::string& offers, const IcsClient& ics, bool lenient = false);
std::vector<Variant> billLogRow(const std::string& offers, const IcsClient& ics,
                                const std::string& authRequestId, bool lenient = false);
std::vector<Variant> refundLogRow(const std::string& offers, const IcsClient& ics);

// The log request id of AUTHORIZATIONLOG and BILLINGLOG: the reply "request_id", or the time of
// writing when it reads as 0.
std::string logRequestId(const IcsClient& ics, bool lenient = false);

}  // namespace qel
