// The public faces of the component's classes that the processing cycle creates by ProgID and
// runs. Each class derives from its face here, so the cycle needs no knowledge of its inside.
#pragma once

#include <string>

#include "platform/registry.h"
#include "platform/variant.h"

namespace qel {

inline constexpr const char* kCCOrderProcessProgId = "QelOrderProcess.CCOrderProcess";
inline constexpr const char* kWebOrderExportProgId = "QelOrderProcess.WebOrderExport";
inline constexpr const char* kWebOrderConfirmationProgId = "QelOrderProcess.WebOrderConfirmation";
inline constexpr const char* kPurvexProgId = "QelOrderProcess.Purvex";
inline constexpr const char* kCCAllocationProgId = "QelOrderProcess.CCAllocation";
inline constexpr const char* kCCOrderStatusProgId = "QelOrderProcess.CCOrderStatus";
inline constexpr const char* kCCPaymentProgId = "QelOrderProcess.CCPayment";

// The by-name faces of the export and the confirmation import, for the host: the definition's
// values as positional texts. The cycle and the command line call the typed entry points
// (orders/order_steps.h) that the classes implement beside these.
class WebOrderExportOperations : public Component {
public:
    virtual Variant Run(const std::string& bisid, const std::string& exportFile,
                        const std::string& exportMessageType, const std::string& fieldSeparator,
                        const std::string& escapeSeparator, const std::string& useFtp,
                        const std::string& host, const std::string& hostPort,
                        const std::string& proxyServer, const std::string& proxyPort,
                        const std::string& login, const std::string& password) = 0;
};

class WebOrderConfirmationOperations : public Component {
public:
    virtual Variant Run(const std::string& bisid, const std::string& confirmationFile,
                        const std::string& confirmationMessageType,
                        const std::string& fieldSeparator, const std::string& useFtp,
                        const std::string& host, const std::string& hostPort,
                        const std::string& proxyServer, const std::string& proxyPort,
                        const std::string& login, const std::string& password) = 0;
};

// Acknowledgements to buying organisations.
class PurvexOperations : public Component {
public:
    virtual Variant Run() = 0;
};

// Allocation of confirmed credit-card lines.
class CCAllocationOperations : public Component {
public:
    virtual Variant Run() = 0;
};

// Backend line status of billed lines.
class CCOrderStatusOperations : public Component {
public:
    virtual bool Run() = 0;
};

class Connection;
class IcsClient;
class Recordset;
struct OrderForm;

// Credit-card payments (src/payment/cc_payment.h); the ICS client is src/payment/ics_client.h.
class CCPaymentOperations : public Component {
public:
    virtual bool Run(const std::string& orderId) = 0;
    virtual bool manualRefund(const std::string& requestId, double amount) = 0;
    virtual bool manualAuthorize(const std::string& requestId) = 0;
    virtual bool doInitAuthorize(OrderForm& orderForm) = 0;
    virtual bool doAuthorize(Recordset& authLog, IcsClient& ics, Connection& conn) = 0;
    virtual std::string getLastRequest() = 0;
    virtual std::string ConnectionString() = 0;
};

class CCOrderProcessOperations : public Component {
public:
    virtual Variant Run() = 0;
};

}  // namespace qel
