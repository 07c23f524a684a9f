// Acknowledgements: the confirmed requisition orders (status 2) are listed to their buying
// organisations, one list per acknowledgement URL, and each group moves to status 3 only after
// its post was answered with a 2xx status. Before each post the URL is checked against the
// allow-list of every order's partner as it stands then: an order whose partner's list no longer
// admits it is not posted, stays at status 2, and is reported (log, errors, exit code).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orders/step_report.h"
#include "platform/failure.h"
#include "requisition/form_post.h"
#include "requisition/requisition_shop.h"

namespace qel {

class Acknowledgements {
public:
    // The number of orders moved to status 3; raises when a list could not be posted.
    int32_t AcknowledgePurvexOrders();
    // The same with up to `jobs` lists posted at a time; failures are logged and reported.
    StepReport acknowledge(int jobs);

private:
    // firstFailure: the first failed post; firstRefusal: the first list not posted to a URL that
    // is not allowed (both stay for the next run).
    StepReport acknowledge(int jobs, std::optional<ErrorState>& firstFailure, std::optional<ErrorState>& firstRefusal);
    void SendAcknowledgementList(const std::vector<std::string>& orderIds, const PostTarget& target,
                                 const std::string& orderListPage, int32_t secondsTimeOut);
    bool UpdateOrderHeaderStatus(const std::string& orderId, int32_t status, bool raiseOnFailure);

    RequisitionShop shop_;
    FormPoster poster_;
};

}  // namespace qel
