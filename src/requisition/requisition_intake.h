// Requisition intake: every requisition of a BizTalk requisition document becomes a web order
// (status 0, with its acknowledgement URL), the document's orders saved by one commit. One
// requisition that fails is logged and reported in the outcome; the others go on. A requisition
// id that a business partner has already turned into an order is a duplicate: logged as a
// warning, reported, never saved twice (the database refuses a second order for it as well).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/host/order.h"
#include "platform/db/connection.h"
#include "platform/files/xml_document.h"
#include "requisition/purvex_errors.h"
#include "requisition/requisition_shop.h"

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

class RequisitionIntake {
public:
    // Raises on a document-level failure, before anything is saved: purvexInvalidText (not
    // UTF-8), purvexXMLDomFailure, purvexNoRequisitionsFound, purvexForeignPartner; and
    // purvexDatabaseFailure when the database fails (the document's orders are saved by one
    // commit at its end, so nothing of the document is saved then).
    // A requisition whose values are out of bounds or whose acknowledgement URL is outside its
    // partner's allow-list is refused with the reason; the others go on.
    RequisitionOutcome ProcessRequisition(const std::string& xmlText, const RequisitionPolicy& policy = {});

private:
    struct OneResult {
        std::shared_ptr<OrderForm> form;  // the order to save, unless a duplicate
        bool duplicate = false;
        std::string duplicateOf;
    };
    struct IntakePass;  // what stays the same for every requisition of a document
    OneResult ProcessOneRequisition(const XmlNode& requisition, IntakePass& pass);

    RequisitionShop shop_;
};

}  // namespace qel
