/*
 * Tests the configuration component and the home-folder setting against a shop built by TestShop
 * in its own home. ScopedEnv changes an environment variable for the length of one test and resets
 * ShopHome both when it sets the variable and when it restores it. This keeps ShopHome in step
 * with the environment the test expects. Loading is checked with the "\" path form, by section and
 * key, and with missing and malformed files.
 */
#include "host/korvex_configuration.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "host/home.h"
#include "lib/sales.h"
#include "lib/shop_home.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string before setenv, which may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name)) previous_ = old;
        ::setenv(name, value, 1);
        ShopHome::current().reset();
    }
    ~ScopedEnv() {
        // A variable that was unset before is unset again instead of being left set.
        if (previous_)
            ::setenv(name_, previous_->c_str(), 1);
        else
            ::unsetenv(name_);
        ShopHome::current().reset();
    }

private:
    // Holds the caller's pointer, not a copy; the tests pass string literals, which outlive the
    // object.
    const char* name_;
    std::optional<std::string> previous_;
};

class KorvexConfigurationTest : public ::testing::Test {
protected:
    // Declared before configuration_, so the shop and its home exist before the component does.
    test::TestShop shop_;
    KorvexConfiguration configuration_;
    std::string configFolder() const { return shop_.home() + "/config"; }
};

TEST_F(KorvexConfigurationTest, OndrelIsTheOneInstanceAndLivesInTheHomeFolder) {
    const auto instances = configuration_.GetInstances("Ondrel");
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(instances[0].BaseFolder, shop_.home());
    EXPECT_EQ(instances[0].ConfigFolder, shop_.home() + "/config");
    EXPECT_TRUE(configuration_.GetInstances("Other").empty());
}

TEST_F(KorvexConfigurationTest, ConnectionStringComesFromTheFileUnlessTheEnvironmentOverridesIt) {
    // The shop's own path convention uses "\"; the file is found all the same.
    configuration_.LoadConfiguration(configFolder() + "\\OndrelConfiguration.xml");
    EXPECT_EQ(configuration_.GetConnectionString("Ondrel"), shop_.connectionString());
    // The sales layer's connection string agrees with the component's.
    EXPECT_EQ(Sls_ConnectionString(), shop_.connectionString());

    // Set after loading and restored when the test ends; the override wins over the file that is
    // already loaded.
    ScopedEnv database("QEL_DATABASE", "sqlite:/elsewhere/shop.db");
    EXPECT_EQ(configuration_.GetConnectionString("Ondrel"), "sqlite:/elsewhere/shop.db");
}

TEST_F(KorvexConfigurationTest, SiteSettingsAreReadBySectionAndKey) {
    configuration_.LoadConfiguration(configFolder() + "/SiteConfiguration.xml");
    EXPECT_EQ(configuration_.GetSetting("MEMBERSHIP", "MemScriptUser").toText(),
              "cn=OrderScript,ou=Services");
    EXPECT_FALSE(configuration_.GetSetting("MEMBERSHIP", "LDAPRoot").toText().empty());
    // A missing key gives an empty Variant, not a failure.
    EXPECT_TRUE(configuration_.GetSetting("MEMBERSHIP", "Missing").isEmpty());
    EXPECT_TRUE(configuration_.GetSetting("Nowhere", "MemScriptUser").isEmpty());
    EXPECT_EQ(configuration_.GetConfigurationObject()->sections.at("MEMBERSHIP").at("MemScriptCode"),
              "ondrel-order-script");
}

TEST_F(KorvexConfigurationTest, MissingOrBrokenFilesFailNamingThePath) {
    const std::string missing = configFolder() + "/Nothing.xml";
    try {
        configuration_.LoadConfiguration(missing);
        // Reached only when no exception was raised.
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.state().Number, errnum::FileNotFound);
        EXPECT_NE(failure.state().Description.find(missing), std::string::npos);
    }

    const std::string broken = configFolder() + "/Broken.xml";
    // The elements are never closed, so parsing fails.
    test::writeFile(broken, "<Configuration><Section name='x'>");
    try {
        configuration_.LoadConfiguration(broken);
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        // Only the path is checked here; unlike the missing file, the error number is not
        // asserted.
        EXPECT_NE(failure.state().Description.find(broken), std::string::npos);
    }
}

TEST(HomeFolder, SetValueWinsOverTheEnvironmentAndIsMadeAbsolute) {
    ScopedEnv home("QEL_HOME", "/srv/qel-from-env/");
    // An empty value falls back to QEL_HOME, and the trailing slash is dropped.
    setHomeFolder("");
    EXPECT_EQ(homeFolder(), "/srv/qel-from-env");
    // The ".." part is resolved away in the stored path.
    setHomeFolder("/tmp/chosen/../chosen-home");
    EXPECT_EQ(homeFolder(), "/tmp/chosen-home");
    // Cleared again so that later tests use the environment.
    setHomeFolder("");
}

}  // namespace
}  // namespace qel
