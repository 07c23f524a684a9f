#include "orders/order_claims.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_shop.h"

namespace qel {
namespace {

// The claimed-round loop: what a round works on, and that its claims go back only after the
// round is settled, on every way out.
class ClaimedRoundsTest : public test::ShopTest {
protected:
    // True when another worker could claim the order for the step now (and gives it back).
    bool freeForOthers(const std::string& orderId) {
        OrderClaims other(shop().connectionString(), kAllocationClaim);
        if (!other.tryClaim(orderId)) return false;
        other.release(orderId);
        return true;
    }
};

TEST_P(ClaimedRoundsTest, RoundsWorkTheirClaimedOrdersAndSettleBeforeReleasing) {
    OrderClaims claims(shop().connectionString(), kAllocationClaim);
    OrderClaims elsewhere(shop().connectionString(), kAllocationClaim);
    ASSERT_TRUE(elsewhere.tryClaim("W2"));  // another worker holds W2

    std::vector<ClaimedOrders> worked;
    std::vector<std::string> events;
    const bool done = forEachClaimedRound(
        claims, {"W1", "W2", "W3", "W4", "W5"}, RoundSize{2, 2}, "test",
        [&](const ClaimedOrders& claimed) {
            worked.push_back(claimed);
            return true;
        },
        [&] {
            // Settled while the round's orders are still held.
            for (const std::string& id : worked.back())
                events.push_back(id + (freeForOthers(id) ? " free" : " held"));
        });
    EXPECT_TRUE(done);
    EXPECT_EQ(worked, (std::vector<ClaimedOrders>{{"W1"}, {"W3", "W4"}, {"W5"}}));
    EXPECT_EQ(events, (std::vector<std::string>{"W1 held", "W3 held", "W4 held", "W5 held"}));
    for (const char* id : {"W1", "W3", "W4", "W5"}) EXPECT_TRUE(freeForOthers(id)) << id << " given back";
    EXPECT_FALSE(freeForOthers("W2")) << "another worker's claim stays its own";
}

TEST_P(ClaimedRoundsTest, ARoundThatEndsThePassOrRaisesIsSettledAndReleased) {
    OrderClaims claims(shop().connectionString(), kAllocationClaim);
    int settled = 0;
    int rounds = 0;
    EXPECT_FALSE(forEachClaimedRound(
        claims, {"W1", "W2", "W3"}, RoundSize{1, 1}, "test", [&](const ClaimedOrders&) { return ++rounds < 2; },
        [&] { ++settled; }));
    EXPECT_EQ(rounds, 2) << "the loop ends with the round that said so";
    EXPECT_EQ(settled, 2);
    EXPECT_TRUE(freeForOthers("W1"));
    EXPECT_TRUE(freeForOthers("W2"));

    settled = 0;
    EXPECT_THROW(
        workClaimed(
            claims, {"W7"}, [](const ClaimedOrders&) { throw std::runtime_error("backend gone"); },
            [&] {
                ++settled;
                throw std::runtime_error("commit failed too");  // swallowed: the claims still go back
            }),
        std::runtime_error);
    EXPECT_EQ(settled, 1);
    EXPECT_TRUE(freeForOthers("W7"));
}

INSTANTIATE_SHOP_TEST(ClaimedRoundsTest);

// Rounds shrink towards the end of the list, so that workers sharing it end together.
TEST(RoundSizeTest, LargeRoundsWhileMuchIsLeftThenAnEighthOfTheRestDownToTheFewest) {
    const RoundSize size = roundSizeForJobs(4);  // 256 orders at most, 16 at least
    EXPECT_EQ(size.next(100000), 256u);
    EXPECT_EQ(size.next(2048), 256u);
    EXPECT_EQ(size.next(1000), 125u);
    EXPECT_EQ(size.next(100), 16u);
    EXPECT_EQ(size.next(3), 16u) << "the last round takes what is left";

    std::vector<size_t> rounds;
    size_t left = 1000;
    while (left > 0) {
        const size_t taken = std::min(left, size.next(left));
        rounds.push_back(taken);
        left -= taken;
    }
    EXPECT_EQ(rounds.front(), 125u) << "no worker takes much of a short list in one round";
    EXPECT_LE(rounds.back(), 16u) << "the list ends in small rounds";
    EXPECT_EQ(roundSizeForJobs(0).fewest, 8u) << "one job rounds like two";
}

}  // namespace
}  // namespace qel
