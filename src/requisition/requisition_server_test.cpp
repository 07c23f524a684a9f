// qelorder serve's endpoints on loopback, against the sample shop: tokens and their scopes, the
// door checks (sizes, methods, encodings), the answers and the access lines.
#include "requisition/requisition_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/net/http_client.h"
#include "requisition/access_tokens.h"
#include "requisition/partner_urls.h"
#include "requisition/requisition_document.h"
#include "tests/support/failure_of.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

// A connection that sends exactly the bytes given: for what HTTP clients will not send.
class RawConnection {
public:
    explicit RawConnection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~RawConnection() { ::close(fd_); }
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What arrives until the server closes or goes quiet (10 s).
    std::string receive() {
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) text.append(buffer, got);
        return text;
    }

private:
    int fd_ = -1;
};

class RequisitionServerTest : public ::testing::Test {
protected:
    RequisitionServerTest() : shop_(test::DbKind::Sqlite, true) {
        PartnerUrls(shop_.home() + "/config/partner-urls").allow(3, "http://127.0.0.1:18080/cobalt/");
    }

    RequisitionServerOptions options(const std::string& token = "", size_t maxBytes = 1024 * 1024) {
        RequisitionServerOptions settings;
        settings.token = token;
        settings.maxBytes = maxBytes;
        settings.tokenFile = tokenFile();
        settings.onAccess = [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            access_.push_back(line);
        };
        settings.onWarning = [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            warnings_.push_back(line);
        };
        return settings;
    }
    std::string tokenFile() const { return shop_.home() + "/config/access-tokens"; }

    HttpResponse send(RequisitionServer& server, const std::string& method, const std::string& path,
                      const std::string& body, const std::string& authorization,
                      const std::string& contentType = "application/xml") {
        HttpRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(server.port()) + path;
        request.method = method;
        request.body = body;
        request.headers["Content-Type"] = contentType;
        if (!authorization.empty()) request.headers["Authorization"] = authorization;
        request.deadlineSeconds = 30;
        return HttpClient().send(request);
    }
    HttpResponse post(RequisitionServer& server, const std::string& body, const std::string& authorization,
                      const std::string& contentType = "application/xml") {
        return send(server, "POST", "/requisitions", body, authorization, contentType);
    }
    int orders() { return shop_.db().query("SELECT COUNT(*) AS N FROM ORDERHEADER").field("N").toInt32(); }
    static std::string formEncoded(const std::string& text) {
        std::string encoded;
        for (const unsigned char c : text) {
            static const char* hex = "0123456789ABCDEF";
            if (std::isalnum(c)) {
                encoded += static_cast<char>(c);
            } else {
                encoded += '%';
                encoded += hex[c >> 4];
                encoded += hex[c & 15];
            }
        }
        return encoded;
    }
    std::vector<std::string> accessLines() {
        std::lock_guard lock(mutex_);
        return access_;
    }

    test::TestShop shop_;
    std::mutex mutex_;
    std::vector<std::string> access_;
    std::vector<std::string> warnings_;
};

TEST_F(RequisitionServerTest, WithoutTheTokenNothingIsSavedAndFailuresAreLoggedWithoutIt) {
    RequisitionServer server(options("s3cret-token"));
    server.start();
    const std::string document = requisitionDocument({RequisitionEntry{}});
    const int before = orders();
    for (const std::string& authorization :
         {std::string(), std::string("Bearer wrong"), std::string("s3cret-token"), std::string("Bearer s3cret-tokenX")}) {
        const HttpResponse response = post(server, document, authorization);
        EXPECT_EQ(response.status, 401) << authorization;
        EXPECT_EQ(response.headers.count("www-authenticate"), 1u);
    }
    EXPECT_EQ(orders(), before);
    // One report for the four refusals: at most one a minute per address.
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_NE(warnings_[0].find("from 127.0.0.1: no token (1 refused"), std::string::npos) << warnings_[0];
    for (const std::string& warning : warnings_) EXPECT_EQ(warning.find("s3cret"), std::string::npos);
    EXPECT_EQ(post(server, document, "Bearer s3cret-token").status, 200);
    EXPECT_EQ(orders(), before + 1);

    // Guessing is slowed down: after five wrong tokens the address's guesses wait, but the right
    // token from the same address still passes.
    // Eight guesses: the wait (doubling from the fifth) is then long enough that a loaded machine
    // still asks within it.
    for (int i = 0; i < 8; ++i) post(server, document, "Bearer guess");
    EXPECT_EQ(post(server, document, "Bearer s3cret-token").status, 200);
    const HttpResponse waiting = post(server, document, "Bearer guess");
    EXPECT_EQ(waiting.status, 429);
    EXPECT_EQ(waiting.headers.count("retry-after"), 1u);
    server.stop();
    for (const std::string& line : accessLines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

// A requisition token speaks for its business partner only; a token of another scope is not
// enough; QEL_SERVE_TOKEN holds every scope.
TEST_F(RequisitionServerTest, PartnerTokensAndScopes) {
    AccessTokens tokens(tokenFile());
    const std::string partner3 = tokens.add(TokenScope::Requisition, 3);
    const std::string partner1 = tokens.add(TokenScope::Requisition, 1);
    const std::string checkout = tokens.add(TokenScope::Checkout, std::nullopt);
    RequisitionServer server(options("shop-wide"));
    server.start();
    const int before = orders();
    RequisitionEntry entry;  // business partner 3
    const std::string document = requisitionDocument({entry});

    EXPECT_EQ(post(server, document, "Bearer " + partner1).status, 403);
    EXPECT_EQ(post(server, document, "Bearer " + checkout).status, 403);
    EXPECT_EQ(orders(), before);
    const HttpResponse own = post(server, document, "Bearer " + partner3);
    ASSERT_EQ(own.status, 200) << own.body;
    entry.id = "REQ-2";
    EXPECT_EQ(post(server, requisitionDocument({entry}), "Bearer shop-wide").status, 200);
    EXPECT_EQ(orders(), before + 2);

    // Removed: refused at once, on the running server.
    ASSERT_TRUE(tokens.remove(partner3.substr(4, 8)));
    EXPECT_EQ(post(server, document, "Bearer " + partner3).status, 401);

    server.stop();  // every access line is written
    const std::vector<std::string> lines = accessLines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_NE(lines[2].find(" POST /requisitions 200 "), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("partner 3"), std::string::npos) << lines[2];
    EXPECT_NE(lines[0].find(" POST /requisitions 403 "), std::string::npos) << lines[0];
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(partner3.substr(12)), std::string::npos) << line;
        EXPECT_EQ(line.find("shop-wide"), std::string::npos) << line;
    }
    const std::string file = tokenFile();
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(RequisitionServerTest, GoodAndBadRequisitionsAreNamedInTheAnswer) {
    RequisitionServer server(options());
    server.start();
    const int before = orders();
    RequisitionEntry good;
    good.id = "REQ-G";
    good.commonName = std::string(20000, 'n');  // a form field well above 8 KB
    RequisitionEntry bad = good;
    bad.id = "REQ-B";
    bad.partNumber = "NOPE";
    const std::string document = requisitionDocument({good, bad});
    const HttpResponse response =
        post(server, "OTHER=1&XMLINPUT=" + formEncoded(document), "", "application/x-www-form-urlencoded");
    ASSERT_EQ(response.status, 200) << response.body;
    const auto answer = nlohmann::json::parse(response.body);
    ASSERT_EQ(answer["orders"].size(), 1u);
    EXPECT_EQ(answer["orders"][0]["requisition"], "REQ-G");
    ASSERT_EQ(answer["refused"].size(), 1u);
    EXPECT_EQ(answer["refused"][0]["requisition"], "REQ-B");
    EXPECT_EQ(answer["refused"][0]["reason"], "Cannot find the productid for BuyingPartNumber: NOPE");

    // Sent again as a raw body with a form's content type (as curl --data-binary does): read as
    // the document itself, a duplicate, not a second order.
    const auto again = nlohmann::json::parse(
        post(server, requisitionDocument({good}), "", "application/x-www-form-urlencoded").body);
    EXPECT_EQ(again["refused"][0]["duplicate"], true);
    EXPECT_EQ(orders(), before + 1);
}

TEST_F(RequisitionServerTest, RefusedAtTheDoorBeforeAnythingIsSaved) {
    RequisitionServer server(options("", 2000));
    server.start();
    const int before = orders();
    const struct {
        std::string method, path, body, contentType;
        int status;
    } cases[] = {
        {"POST", "/requisitions", "<not-closed>", "application/xml", 400},
        {"POST", "/requisitions", "<BizTalk><Body/></BizTalk>", "text/plain", 400},
        {"POST", "/requisitions", "NAME=x", "application/x-www-form-urlencoded", 400},
        {"POST", "/requisitions", "<BizTalk>\xC3\x28</BizTalk>", "application/xml", 400},
        {"POST", "/requisitions", std::string(5000, 'x'), "application/xml", 413},
        {"POST", "/orders", "", "application/xml", 404},
        {"GET", "/requisitions", "", "application/xml", 405},
        {"PUT", "/requisitions", "x", "application/xml", 405},
    };
    for (const auto& c : cases) {
        const HttpResponse response = send(server, c.method, c.path, c.body, "", c.contentType);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.path << " " << c.body.substr(0, 30);
        EXPECT_NO_THROW((void)nlohmann::json::parse(response.body).at("error")) << response.body;
        if (c.status == 405) {
            EXPECT_EQ(response.headers.count("allow"), 1u);
            if (response.headers.count("allow")) {
                EXPECT_EQ(response.headers.at("allow"), "POST");
            }
        }
    }
    EXPECT_EQ(orders(), before);
    server.stop();
    EXPECT_EQ(accessLines().size(), std::size(cases));

    // Without a token only a loopback address may listen; a name that merely starts like one is
    // not loopback.
    for (const char* host : {"0.0.0.0", "127.attacker.example"}) {
        RequisitionServer open([&] {
            RequisitionServerOptions settings;
            settings.host = host;
            return settings;
        }());
        const ErrorState refused = test::failureOf([&] { open.start(); });
        EXPECT_NE(refused.Description.find("without a token"), std::string::npos) << host;
    }
}

// A chunked body has no length to refuse up front: without a token it is answered before any of
// it is read; with one it is counted as it arrives and refused above the bound.
TEST_F(RequisitionServerTest, ChunkedBodiesAreBoundedAndTheTokenComesFirst) {
    RequisitionServer server(options("tok", 4096));
    server.start();
    const std::string head =
        "POST /requisitions HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
        "Content-Type: application/xml\r\n";
    {
        RawConnection connection(server.port());
        ASSERT_TRUE(connection.send(head + "\r\n"));  // headers only, no token
        const std::string answer = connection.receive();
        EXPECT_EQ(answer.rfind("HTTP/1.1 401", 0), 0u) << answer;
    }
    {
        RawConnection connection(server.port());
        std::string chunks;
        for (int i = 0; i < 8; ++i) chunks += "400\r\n" + std::string(1024, 'x') + "\r\n";
        ASSERT_TRUE(connection.send(head + "Authorization: Bearer tok\r\n\r\n" + chunks + "0\r\n\r\n"));
        const std::string answer = connection.receive();
        EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 200);
    }
    {
        RawConnection connection(server.port());  // a declared length above the bound: at once
        ASSERT_TRUE(connection.send(
            "POST /requisitions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer tok\r\nContent-Length: 99999999\r\n\r\n"));
        EXPECT_EQ(connection.receive().rfind("HTTP/1.1 413", 0), 0u);
    }
}

// A caller that sends its headers too slowly is cut at the request deadline, and one that sent
// nothing does not hold the others back.
TEST_F(RequisitionServerTest, SlowCallersAreCutAtTheDeadline) {
    RequisitionServerOptions settings = options();
    settings.requestDeadlineSeconds = 1;
    RequisitionServer server(settings);
    server.start();
    RawConnection slow(server.port());
    ASSERT_TRUE(slow.send("POST /requisitions HTTP/1.1\r\nHo"));
    EXPECT_EQ(post(server, requisitionDocument({RequisitionEntry{}}), "").status, 200);
    EXPECT_EQ(slow.receive(), "");  // closed without an answer once its deadline passed
}

TEST_F(RequisitionServerTest, APortInUseIsRefusedNamingIt) {
    RequisitionServer first(options());
    first.start();
    RequisitionServerOptions settings = options();
    settings.port = first.port();
    RequisitionServer second(settings);
    const ErrorState refused = test::failureOf([&] { second.start(); });
    EXPECT_NE(refused.Description.find("port " + std::to_string(first.port()) + " on 127.0.0.1 is already in use"),
              std::string::npos)
        << refused.Description;
}

TEST_F(RequisitionServerTest, ADatabaseFailureIsA500WithoutPaths) {
    RequisitionServer server(options());
    server.start();
    shop_.db().execute("DROP TABLE ORDERLINE");
    const HttpResponse response = post(server, requisitionDocument({RequisitionEntry{}}), "");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body.find(shop_.home()), std::string::npos) << response.body;
    EXPECT_EQ(response.body.find(".db"), std::string::npos) << response.body;
}

}  // namespace
}  // namespace qel
