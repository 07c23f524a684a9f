// Purvex (ProgID "QelOrderProcess.Purvex"): the requisition broker between the shop and the
// buying organisations.
//
// - ProcessRequisition turns every requisition of a BizTalk requisition document into a web
//   order (status 0, with its acknowledgement URL), the document's orders saved by one commit.
//   One requisition that fails is logged and reported in the outcome; the others go on. A requisition id that a business partner has
//   already turned into an order is a duplicate: logged as a warning, reported, never saved
//   twice (the database refuses a second order for it as well).
// - AcknowledgePurvexOrders (and Run, from the processing cycle) posts one acknowledgement
//   list per acknowledgement URL for the confirmed requisition orders (status 2) and moves each
//   group to status 3 only after its post was answered with a 2xx status.
// - SendOrderRequest posts a basket as an order request to the buying organisation.
//
// Posts are HTML form posts of one field ("XMLINPUT") over the platform HTTP client, a new
// client per post, with a deadline in seconds. Answers outside 2xx count as failed posts.
//
// The implementation is split by job: requisition_intake.cpp (ProcessRequisition),
// acknowledgements.cpp (Run, AcknowledgePurvexOrders), order_request.cpp (SendOrderRequest),
// form_post.cpp (InetHttpFormPost, UrlEncode), purvex.cpp (parameters, connection string).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "lib/host/order.h"
#include "lib/order_process_classes.h"
#include "orders/step_report.h"
#include "platform/db/connection.h"
#include "platform/dictionary.h"
#include "platform/failure.h"
#include "platform/net/http_client.h"
#include "platform/variant.h"
#include "platform/files/xml_document.h"
#include "requisition/purvex_errors.h"

namespace qel {

// What became of the requisitions of one document.
struct RequisitionOutcome {
    struct Accepted {
        std::string requisitionId;
        std::string orderId;
    };
    struct Refused {
        std::string requisitionId;  // "" when the requisition has no Id
        int32_t number = 0;         // the failure's number
        std::string reason;         // the innermost description of the failure
        bool duplicate = false;     // already an order of the same business partner
    };
    std::vector<Accepted> accepted;
    std::vector<Refused> refused;
};

// Who sends a document: a caller bound to one business partner may send requisitions of that
// partner only (a document naming another is refused whole, nothing saved).
struct RequisitionPolicy {
    std::optional<int32_t> partner;
};

// The description a failure was first raised with (and the information given with it), without
// the wrapping it gathered on its way: for answers to buying organisations and for people.
std::string requisitionFailureReason(const std::string& description);

// The shop user an order request is sent for.
struct OrderRequestUser {
    std::string FirstName;
    std::string LastName;
    std::string CN;
};

class Purvex : public PurvexOperations {
public:
    // Acknowledges confirmed requisition orders; a failure is logged, never raised.
    Variant Run() override;
    // Posts the order form as an order request to its business partner's order request URL.
    void SendOrderRequest(const OrderForm& basket, const OrderRequestUser& user,
                          int32_t& timeoutSeconds);
    // The number of orders moved to status 3; raises when a list could not be posted.
    int32_t AcknowledgePurvexOrders();
    // The same with up to `jobs` lists posted at a time; failures are logged and reported.
    StepReport acknowledge(int jobs);
    // Raises on a document-level failure, before anything is saved: purvexInvalidText (not
    // UTF-8), purvexXMLDomFailure, purvexNoRequisitionsFound, purvexForeignPartner; and
    // purvexDatabaseFailure when the database fails (the document's orders are saved by one
    // commit at its end, so nothing of the document is saved then).
    // A requisition whose values are out of bounds or whose acknowledgement URL is outside its
    // partner's allow-list is refused with the reason; the others go on.
    RequisitionOutcome ProcessRequisition(const std::string& xmlText, const RequisitionPolicy& policy = {});

private:
    friend class PurvexFormPostAccess;  // tests of the form post and the encoding

    struct OneResult {
        std::shared_ptr<OrderForm> form;  // the order to save, unless a duplicate
        bool duplicate = false;
        std::string duplicateOf;
    };
    struct IntakePass;  // what stays the same for every requisition of a document
    OneResult ProcessOneRequisition(const XmlNode& requisition, Connection& connection, IntakePass& pass);
    StepReport acknowledge(int jobs, std::optional<ErrorState>& firstFailure);
    void SendAcknowledgementList(const std::vector<std::string>& orderIds, const std::string& url,
                                 const std::string& orderListPage, int32_t secondsTimeOut);
    bool UpdateOrderHeaderStatus(const std::string& orderId, int32_t status, bool raiseOnFailure);
    Variant getParameter(const std::string& name);
    std::string ConnectionString();
    static Variant GetCollectionItem(const Dictionary& collection, const std::string& key);
    void InetHttpFormPost(const std::string& data, const std::string& fieldName, const std::string& url,
                          int32_t& secondsTimeOut);
    std::string UrlEncode(const std::string& text);
    // The transfer's state changes: 11 (the error state) marks the post as failed.
    void mInetControl_StateChanged(int16_t state);

    std::string connectionString_;
    std::unique_ptr<HttpClient> mInetControl;  // exists only during a post
    bool postFailed_ = false;
    int postCount_ = 0;  // clients created so far (one per post)
};

// The state numbers of a transfer as the form post reports them.
namespace inetstate {
inline constexpr int16_t ResponseCompleted = 12;
inline constexpr int16_t Error = 11;
}  // namespace inetstate

}  // namespace qel
