/*
 * Tests ShopHome as one object shared by the process. Each case unsets QEL_DATABASE and resets
 * before and after, so no cached value crosses cases. onOtherThread reads the connection string on
 * a new thread to show that threads share the cache.
 */
#include "lib/shop_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "lib/sales.h"
#include "lib/test_host_doubles.h"

namespace qel {
namespace {

// Each case starts without QEL_DATABASE and with nothing known, and leaves it so.
class ShopHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("QEL_DATABASE");
        ShopHome::current().reset();
    }
    void TearDown() override {
        ::unsetenv("QEL_DATABASE");
        ShopHome::current().reset();
    }
    static std::string onOtherThread() {
        std::string seen;
        std::thread([&] { seen = ShopHome::current().connectionString(); }).join();
        return seen;
    }
};

TEST_F(ShopHomeTest, EveryThreadSeesTheOneConnectionStringAndEveryResetOfIt) {
    test::FixedConfiguration configuration("/shop", "/shop/config", "sqlite:/shop/shop.db");
    // The first read asks the configuration once and loads the file in the instance's config
    // folder. Later reads on two threads return the cached string though the answer changed. After
    // a reset on another thread, the next read asks a second time.
    EXPECT_EQ(Sls_ConnectionString(), "sqlite:/shop/shop.db");
    ASSERT_EQ(configuration.state().loadedFiles.size(), 1u);
    EXPECT_EQ(configuration.state().loadedFiles[0], "/shop/config/OndrelConfiguration.xml");

    // Workers of a run with --jobs read what the main thread read, without asking again.
    configuration.state().connectionString = "sqlite:/elsewhere.db";
    std::string first, second;
    std::thread a([&] { first = ShopHome::current().connectionString(); });
    std::thread b([&] { second = ShopHome::current().connectionString(); });
    a.join();
    b.join();
    EXPECT_EQ(first, "sqlite:/shop/shop.db");
    EXPECT_EQ(second, "sqlite:/shop/shop.db");
    EXPECT_EQ(configuration.state().instancesAsked, 1);

    // A reset on one thread (init, migrate, a cycle) is seen by every other one.
    std::thread([] { ShopHome::current().reset(); }).join();
    EXPECT_EQ(onOtherThread(), "sqlite:/elsewhere.db");
    EXPECT_EQ(Sls_ConnectionString(), "sqlite:/elsewhere.db");
    EXPECT_EQ(configuration.state().instancesAsked, 2);
}

TEST_F(ShopHomeTest, QelDatabaseWinsOverTheConfigurationFromTheNextReset) {
    test::FixedConfiguration configuration("/shop", "/shop/config", "sqlite:/shop/shop.db");
    EXPECT_FALSE(ShopHome::current().databaseFromEnvironment());
    ::setenv("QEL_DATABASE", "postgresql://127.0.0.1/other", 1);
    // QEL_DATABASE is read only at construction and in reset(), so setting it now changes nothing
    // until the reset. After the reset it wins on every thread; set empty, it counts as unset.
    EXPECT_EQ(ShopHome::current().connectionString(), "sqlite:/shop/shop.db");  // read once, until reset
    ShopHome::current().reset();
    EXPECT_EQ(ShopHome::current().databaseFromEnvironment().value_or(""), "postgresql://127.0.0.1/other");
    EXPECT_EQ(ShopHome::current().connectionString(), "postgresql://127.0.0.1/other");
    EXPECT_EQ(onOtherThread(), "postgresql://127.0.0.1/other");

    // Set but empty counts as unset.
    ::setenv("QEL_DATABASE", "", 1);
    ShopHome::current().reset();
    EXPECT_FALSE(ShopHome::current().databaseFromEnvironment());
    EXPECT_EQ(ShopHome::current().connectionString(), "sqlite:/shop/shop.db");
}

TEST_F(ShopHomeTest, PathsLieInTheChosenHome) {
    ShopHome& home = ShopHome::current();
    // ".." is resolved and the trailing slash dropped, and setFolder("") at the end restores the
    // default for later tests.
    home.setFolder("/srv/shop/../qel/");
    EXPECT_EQ(home.folder(), "/srv/qel");
    EXPECT_EQ(home.configurationFile(), "/srv/qel/config/OndrelConfiguration.xml");
    EXPECT_EQ(home.logFile(), "/srv/qel/log/qelorder.log");
    EXPECT_EQ(home.ediStagingFolder(), "/srv/qel/Ondrel/TempEdiFtp");
    EXPECT_EQ(home.lastCycleRecord(), "/srv/qel/last-cycle");
    home.setFolder("");
}

}  // namespace
}  // namespace qel
