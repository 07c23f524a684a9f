// The buyer simulator as the shop meets it: it keeps what it receives, and answers as told.
#include "sim/buyer/buyer_simulator.h"

#include <gtest/gtest.h>

#include "tests/support/test_shop.h"

namespace qel::sim {
namespace {

// Percent-encodes every non-alphanumeric byte with uppercase hex, so '<' becomes %3C, without
// relying on the library's own encoder.
std::string formBody(const std::string& document) {
    std::string body = "XMLINPUT=";
    for (const unsigned char c : document) {
        static const char* hex = "0123456789ABCDEF";
        if (std::isalnum(c)) {
            body += static_cast<char>(c);
        } else {
            body += '%';
            body += hex[c >> 4];
            body += hex[c & 15];
        }
    }
    return body;
}

TEST(BuyerSimulatorTest, KeepsEachDocumentAndAnswersAsConfigured) {
    test::TempDir folder;
    const struct {
        int status;
        bool silent;
        std::string expected;  // the shop's view of the post
    } cases[] = {{200, false, ""}, {503, false, "HTTP 503"}, {200, true, "no answer"}};
    int kept = 0;
    for (const auto& c : cases) {
        BuyerSimulator buyer({"127.0.0.1", 0, folder.path(), c.status, c.silent});
        buyer.start();
        const std::string list =
            "<BizTalk><Body><AcknowledgementList><Acknowledgement><Id>REQ-1</Id></Acknowledgement>"
            "</AcknowledgementList></Body></BizTalk>";
        const HttpResponse response = HttpClient().postForm(
            "http://127.0.0.1:" + std::to_string(buyer.port()) + "/cobalt/acknowledge", formBody(list), 1);
        EXPECT_EQ(response.problem().substr(0, c.expected.size()), c.expected) << response.problem();
        // The document is recorded before the silent handler blocks, so it is already there even
        // when no answer came.
        ASSERT_TRUE(buyer.waitFor(1, 5));
        const BuyerReceived received = buyer.received().at(0);
        EXPECT_EQ(received.kind, "acknowledgement");
        EXPECT_EQ(received.requisitionIds, std::vector<std::string>{"REQ-1"});
        EXPECT_EQ(test::readFile(received.file), list);
        // All three buyers share one folder, so the files continue as 0001, 0002 and 0003. This
        // shows the numbering reads the files already there.
        EXPECT_EQ(received.file, folder.path() + "/000" + std::to_string(++kept) + "-acknowledgement.xml");
    }
}

}  // namespace
}  // namespace qel::sim
