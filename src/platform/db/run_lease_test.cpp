#include "platform/db/run_lease.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/test_shop.h"

namespace qel {
namespace {

// A child process that takes the lease, says so through a pipe and then waits to be killed.
pid_t holdLeaseInChild(const std::string& connectionString) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        LeaseHolder heldBy;
        auto lease = RunLease::acquire(connectionString, 0, heldBy);
        const char answer = lease ? 'y' : 'n';
        [[maybe_unused]] ssize_t written = ::write(ready[1], &answer, 1);
        while (true) ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    EXPECT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(answer, 'y');
    return child;
}

class RunLeaseTest : public test::ShopTest {};

TEST_P(RunLeaseTest, OneHolderAtATimeAndADeadHolderFreesTheShop) {
    const std::string shopDb = shop().connectionString();
    const pid_t child = holdLeaseInChild(shopDb);

    LeaseHolder heldBy;
    EXPECT_FALSE(RunLease::acquire(shopDb, 0.3, heldBy).has_value());
    EXPECT_EQ(heldBy.pid, child);
    EXPECT_EQ(heldBy.message().rfind("another run holds the shop since ", 0), 0u) << heldBy.message();
    EXPECT_NE(heldBy.message().find("(pid " + std::to_string(child) + " on "), std::string::npos);

    // kill -9: nobody releases anything, yet the shop is free again.
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    auto lease = RunLease::acquire(shopDb, 5, heldBy);
    ASSERT_TRUE(lease.has_value());

    // Within one process a second run is refused as well, until the first releases.
    EXPECT_FALSE(RunLease::acquire(shopDb, 0, heldBy).has_value());
    lease->release();
    EXPECT_TRUE(RunLease::acquire(shopDb, 0, heldBy).has_value());
}

INSTANTIATE_SHOP_TEST(RunLeaseTest);

}  // namespace
}  // namespace qel
