// Group commit of requisition documents on the sample shop, on SQLite and PostgreSQL: documents
// sent at once are saved together, each answered with its own orders; a document that fails in
// a batch leaves nothing behind and takes nothing of the others with it.
#include "requisition/requisition_batches.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "requisition/partner_urls.h"
#include "requisition/requisition_document.h"
#include "tests/support/postgres_db.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

class RequisitionBatchesTest : public ::testing::TestWithParam<test::DbKind> {
protected:
    void SetUp() override {
        if (GetParam() == test::DbKind::Postgres) {
            QEL_SKIP_WITHOUT_POSTGRES();
        }
        shop_ = std::make_unique<test::TestShop>(GetParam(), true);
        PartnerUrls(shop_->home() + "/config/partner-urls").allow(3, "http://127.0.0.1:18080/cobalt/");
    }
    int orders(const std::string& where = "1 = 1") {
        return shop_->db().query("SELECT COUNT(*) FROM ORDERHEADER WHERE " + where).row().front().toInt32();
    }
    std::unique_ptr<test::TestShop> shop_;
};

TEST_P(RequisitionBatchesTest, DocumentsSentAtOnceAreSavedTogetherAndAFailedOneLeavesNothing) {
    const int before = orders();
    RequisitionBatches batches;
    constexpr int kSenders = 12;
    std::vector<RequisitionResult> results(kSenders);
    std::vector<std::thread> senders;
    for (int k = 0; k < kSenders; ++k) {
        senders.emplace_back([&, k] {
            RequisitionEntry entry;
            entry.id = "GROUP-" + std::to_string(k);
            std::string document = requisitionDocument({entry});
            // One document is not XML; one names another partner than its sender may speak for.
            if (k == 3) document = "<BizTalk><Body>";
            const RequisitionPolicy policy = k == 5 ? RequisitionPolicy{2} : RequisitionPolicy{};
            results[k] = batches.process(document, policy);
        });
    }
    for (auto& sender : senders) sender.join();
    std::set<std::string> orderIds;
    for (int k = 0; k < kSenders; ++k) {
        SCOPED_TRACE(k);
        if (k == 3 || k == 5) {
            EXPECT_FALSE(results[k].processed);
            EXPECT_EQ(results[k].failure.Number, k == 3 ? purvexXMLDomFailure : purvexForeignPartner);
            continue;
        }
        ASSERT_TRUE(results[k].processed) << results[k].failure.Description;
        ASSERT_EQ(results[k].outcome.accepted.size(), 1u);
        EXPECT_EQ(results[k].outcome.accepted[0].requisitionId, "GROUP-" + std::to_string(k));
        orderIds.insert(results[k].outcome.accepted[0].orderId);
    }
    EXPECT_EQ(orderIds.size(), static_cast<size_t>(kSenders - 2));
    EXPECT_EQ(orders(), before + kSenders - 2);
    EXPECT_EQ(orders("REQUISITIONID = 'GROUP-5'"), 0);
    // Each saved order is whole: its line came with it.
    EXPECT_EQ(shop_->db()
                  .query("SELECT COUNT(*) FROM ORDERLINE l, ORDERHEADER h WHERE l.ORDERID = h.ORDERID AND "
                         "h.REQUISITIONID LIKE 'GROUP-%'")
                  .row()
                  .front()
                  .toInt32(),
              kSenders - 2);

    // The same requisition again, in a later batch: a duplicate, not a second order.
    RequisitionEntry again;
    again.id = "GROUP-0";
    const RequisitionResult duplicate = batches.process(requisitionDocument({again}), {});
    ASSERT_TRUE(duplicate.processed);
    ASSERT_EQ(duplicate.outcome.refused.size(), 1u);
    EXPECT_TRUE(duplicate.outcome.refused[0].duplicate);
    EXPECT_EQ(orders(), before + kSenders - 2);
}

INSTANTIATE_SHOP_TEST(RequisitionBatchesTest);

}  // namespace
}  // namespace qel
