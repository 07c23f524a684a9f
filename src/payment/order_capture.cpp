// One order's capture in a row: the intent committed on a connection of its own, then the
// request, then its reply recorded.
#include "payment/order_capture.h"

#include "lib/guard.h"
#include "payment/capture_preparation.h"
#include "payment/capture_recording.h"
#include "payment/ics_client.h"
#include "payment/intent_request.h"
#include "payment/payment_session.h"
#include "platform/db/connection.h"

namespace qel {

namespace {

// The caller's client, lent to the stages of one capture.
std::shared_ptr<IcsClient> lent(IcsClient& ics) {
    // A no-op deleter lets PreparedCapture hold the caller's client without owning it, so the
    // client must outlive the capture.
    return std::shared_ptr<IcsClient>(&ics, [](IcsClient*) {});
}

}  // namespace

void sendPreparedCapture(PreparedCapture& capture) {
    // Any failure is raised again under capture.method, so capturePrepared never reaches recording
    // after a failed send.
    guardRaise(capture.method, [&] { sendIntentRequest(*capture.ics, capture.intent, capture.method); });
}

bool recordPreparedCapture(PaymentSession& session, PreparedCapture& capture, Connection& conn) {
    bool result = false;
    guardRaise(capture.method, [&] {
        result = recordCaptureReply(session, capture.intent, *capture.ics, conn, capture.recordMethod, true);
    });
    return result;
}

bool finishRecordedCapture(PaymentSession& session, PreparedCapture& capture, Connection& conn) {
    bool result = false;
    guardRaise(capture.method, [&] {
        result = followRecordedCapture(session, *capture.ics, conn, capture.recordMethod, true, capture.outcome);
    });
    return result;
}

bool capturePrepared(PaymentSession& session, PreparedCapture& capture, Connection& conn) {
    guardRaise(capture.method, [&] {
        // The intent goes in on a connection separate from conn, before the send, so it stays
        // stored whatever happens to conn; a failure here raises before any request goes out.
        Connection own;
        own.open(session.connectionString());
        storeIntent(own, capture.intent);
        own.close();
    });
    sendPreparedCapture(capture);
    return recordPreparedCapture(session, capture, conn);
}

bool captureLines(PaymentSession& session, Recordset& rs, IcsClient& ics, Connection& conn, bool authorizeToo) {
    PreparedCapture capture;
    capture.ics = lent(ics);
    // The prepare call fills the request, intent and methods from rs; capturePrepared then runs
    // the stages in order.
    if (authorizeToo)
        prepareAuthorizeAndBill(session, rs, capture);
    else
        prepareBill(session, rs, capture);
    return capturePrepared(session, capture, conn);
}

}  // namespace qel
