// The rows of the three transaction logs, built from the gateway client after Send: the bound
// values in the column order of each table's log statement (payment_journal.h holds the
// statements), and their inserts. The payment journal keeps the rows when inserting fails.
//
// Rules: every value is bound, so apostrophes and anything else reach the table as the gateway
// or the order gave them; the inserts log a failure and raise it again under the operation's
// text ("CCPayment.writeAuthLog", …).
#pragma once

#include <string>
#include <vector>

#include "platform/variant.h"

namespace qel {

class Connection;
class IcsClient;

// The offer items of a request as logged: "0:…|1:…" (the items whose name starts with "offer",
// in any letter case, without that word). A request without offers fails.
std::string offersForLog(const std::vector<std::string>& requestItems);

void insertAuthLog(const std::string& offers, Connection& conn, const IcsClient& ics);
void insertBillLog(const std::string& offers, Connection& conn, const IcsClient& ics,
                   const std::string& authRequestId);
void insertRefundLog(const std::string& offers, Connection& conn, const IcsClient& ics);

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
