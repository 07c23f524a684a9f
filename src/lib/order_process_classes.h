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

class WebOrderExportOperations : public Component {
public:
    virtual Variant Run(const std::string& i_sBisid, const std::string& i_sEDIExportFile,
                        const std::string& i_sEDIExportMessageType, const std::string& i_sEDIFieldSeparator,
                        const std::string& i_sEDIEscapeSeparator, const std::string& i_sUseFtp,
                        const std::string& i_sSystem, const std::string& i_sSystemPort,
                        const std::string& i_sProxyServer, const std::string& i_sProxyPort,
                        const std::string& i_sLogin, const std::string& i_sPassword) = 0;
};

class WebOrderConfirmationOperations : public Component {
public:
    virtual Variant Run(const std::string& i_sBisid, const std::string& i_sOrderConfirmationFile,
                        const std::string& i_sEDIConfirmationMessageType,
                        const std::string& i_sEDIFieldSeparator, const std::string& i_sUseFtp,
                        const std::string& i_sSystem, const std::string& i_sSystemPort,
                        const std::string& i_sProxyServer, const std::string& i_sProxyPort,
                        const std::string& i_sLogin, const std::string& i_sPassword) = 0;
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
    virtual bool Run(const std::string& iOrderid) = 0;
    virtual bool manualRefund(const std::string& iRequestID, double iAmount) = 0;
    virtual bool manualAuthorize(const std::string& iRequestID) = 0;
    virtual bool doInitAuthorize(OrderForm& iOrderform) = 0;
    virtual bool doAuthorize(Recordset& iRsAuthLog, IcsClient& iIcs, Connection& iConn) = 0;
    virtual std::string getLastRequest() = 0;
    virtual std::string ConnectionString() = 0;
};

class CCOrderProcessOperations : public Component {
public:
    virtual Variant Run() = 0;
};

}  // namespace qel
