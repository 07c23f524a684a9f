// The systems outside a test shop, played by qelorder-sim as they are for the sample shop: the
// backend ERP (`qelorder-sim backend serve`) and the card gateway (`qelorder-sim gateway`), each a
// process of its own on a free loopback port of the test's home, stopped with the object.
//
//   test::SimServers sims(shop.home());
//   sims.pointShopAt(shop.db());   // "Backend ERP address", "CyberSource Serverhost"
//
// Rules:
// - The constructor returns once both listen; a server that ends or does not listen within
//   10 s fails the test (with its output) and leaves the URL empty.
// - The ERP answers from the home's ERP state (<home>/backend-sim/erp.db), the one that
//   `qelorder-sim backend` and sim::ErpState of the tests write.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/db/connection.h"
#include "tests/support/background_process.h"

namespace qel::test {

struct SimServerOptions {
    bool erp = true;
    bool gateway = true;
    std::vector<std::string> environment;        // "NAME=value" for both (QEL_DATABASE=…)
    std::vector<std::string> erpArguments;       // after `backend serve --listen …`
    std::vector<std::string> gatewayArguments;   // after `gateway --port …` (--latency, --fault …)
};

// Both servers, on the database a test names outside the home (QEL_DATABASE; "" for the home's own).
SimServerOptions onDatabase(const std::string& database);

class SimServers {
public:
    explicit SimServers(const std::string& home, SimServerOptions options = {});
    ~SimServers();

    std::string erpUrl() const { return erpUrl_; }
    std::string gatewayUrl() const { return gatewayUrl_; }
    // `init --sample` options that name these servers: "--gateway-url URL --erp-url URL".
    std::string sampleAddresses() const;
    // Sets the shop's sales parameters to the servers that run.
    void pointShopAt(Connection& db) const;
    void pointShopAt(const std::string& connectionString) const;

private:
    std::unique_ptr<BackgroundProcess> erp_;
    std::unique_ptr<BackgroundProcess> gateway_;
    std::string erpUrl_;
    std::string gatewayUrl_;
};

// A loopback port nothing listens on right now.
int freeLoopbackPort();
// Waits until something accepts connections on 127.0.0.1:port (false after `seconds`, or at once
// when the process ended).
bool waitUntilListening(int port, BackgroundProcess& process, double seconds = 10);

// Replaces (or adds) a sales parameter of the shop.
void setSalesParameter(Connection& db, const std::string& name, const std::string& value);

}  // namespace qel::test
