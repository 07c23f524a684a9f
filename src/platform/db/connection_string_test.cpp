#include "platform/db/connection_string.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(ConnectionString, FindsAndRemovesThePasswordWhereverItIsSpelled) {
    struct Case {
        const char* text;
        const char* password;
        const char* without;
    };
    const Case cases[] = {
        {"postgresql://shop:s%40cret@127.0.0.1:5432/shop", "s@cret", "postgresql://shop@127.0.0.1:5432/shop"},
        {"postgresql://shop@127.0.0.1/shop?password=abc&sslmode=disable", "abc",
         "postgresql://shop@127.0.0.1/shop?sslmode=disable"},
        {"postgresql://shop@127.0.0.1/shop?sslmode=disable&PASSWORD=abc", "abc",
         "postgresql://shop@127.0.0.1/shop?sslmode=disable"},
        {"postgresql://shop@127.0.0.1/shop?password=abc", "abc", "postgresql://shop@127.0.0.1/shop"},
        {"host=127.0.0.1 password=xyz dbname=shop", "xyz", "host=127.0.0.1 dbname=shop"},
        {"postgresql://shop@127.0.0.1/shop", "", "postgresql://shop@127.0.0.1/shop"},
        {"sqlite:/var/lib/qelorder/shop.db", "", "sqlite:/var/lib/qelorder/shop.db"},
        // An '@' after the host part is not the end of a password.
        {"postgresql://127.0.0.1/shop?application_name=a@b", "", "postgresql://127.0.0.1/shop?application_name=a@b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(passwordOf(c.text), c.password) << c.text;
        EXPECT_EQ(withoutPassword(c.text), c.without) << c.text;
    }
}

TEST(ConnectionString, APasswordAddedIsEncodedAndReadBack) {
    const std::string text = withPassword("postgresql://shop@127.0.0.1/shop", "p@ss word&;");
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_EQ(passwordOf(text), "p@ss word&;");
    EXPECT_EQ(withoutPassword(text), "postgresql://shop@127.0.0.1/shop");
    EXPECT_EQ(driverOf(text), DbDriver::Postgres);
    EXPECT_EQ(driverOf("sqlite:x.db"), DbDriver::Sqlite);
    EXPECT_EQ(driverOf("mysql://x"), DbDriver::Unknown);
}

}  // namespace
}  // namespace qel
