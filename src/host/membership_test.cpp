/*
 * Tests the membership sign-in gate and the configurator's EDI text lookup against a test shop.
 * SetUp seeds the shop with one membership user and two product configurations, one of them
 * holding NULL text, and points the tests at the site configuration file under the shop home.
 */
#include "host/membership.h"

#include <gtest/gtest.h>

#include "host/configurator.h"
#include "platform/failure.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

// The shop home's SiteConfiguration.xml names the script account of the member directory.
class ExportHostComponentsTest : public test::ShopTest {
protected:
    void SetUp() override {
        test::ShopTest::SetUp();
        // Without a shop database, nothing is seeded and siteFile_ stays empty.
        if (shopMissing()) return;
        shop().db().execute("INSERT INTO MEMBERSHIPUSER (USERID, COMMONNAME) VALUES ('u1', 'Jane Doe')");
        shop().db().execute(
            "INSERT INTO PRODUCTCONFIGURATION (CONFIGID, EDITEXT) VALUES ('CFG1', 'VOP,A,1 ')");
        shop().db().execute("INSERT INTO PRODUCTCONFIGURATION (CONFIGID, EDITEXT) VALUES ('CFG2', NULL)");
        siteFile_ = shop().home() + "/config/SiteConfiguration.xml";
    }
    std::string siteFile_;
};

TEST_P(ExportHostComponentsTest, MembershipAnswersOnlyAfterSigningInWithTheScriptAccount) {
    QelMembershipMembers members;
    members.Initialize(siteFile_);
    EXPECT_THROW(members.GetCommonName("u1"), Failure);

    // The user without the LDAP root suffix is refused, which shows that Initialize appends the
    // configured root.
    EXPECT_THROW(members.SignIn("cn=OrderScript,ou=Services", "ondrel-order-script"),
                 Failure);  // no LDAP root
    EXPECT_THROW(members.SignIn("cn=OrderScript,ou=Services,o=Ondrel", "wrong"), Failure);
    EXPECT_THROW(members.GetCommonName("u1"), Failure);
    // Failed attempts must not put the configured code into any log entry.
    for (const auto& entry : shop().logEntries()) {
        EXPECT_EQ(entry.dump().find("ondrel-order-script"), std::string::npos) << entry.dump();
    }

    members.SignIn("cn=OrderScript,ou=Services,o=Ondrel", "ondrel-order-script");
    EXPECT_EQ(members.GetCommonName("u1"), Variant("Jane Doe"));
    // An unknown user gives null rather than a failure.
    EXPECT_TRUE(members.GetCommonName("nobody").isNull());
}

TEST_P(ExportHostComponentsTest, ConfiguratorGivesTheStoredTextAndRefusesUnknownIds) {
    LumetConfigurator configurator;
    // The padded id still finds CFG1, but the stored text keeps its trailing space: the id is
    // trimmed, the text is not.
    EXPECT_EQ(configurator.GetEDIText(Variant(" CFG1 "), "W1", "2"), "VOP,A,1 ");
    // NULL EDI text comes back as an empty string, while an unknown id throws.
    EXPECT_EQ(configurator.GetEDIText(Variant("CFG2"), "W1", "3"), "");
    EXPECT_THROW(configurator.GetEDIText(Variant("CFG9"), "W1", "4"), Failure);
}

// Supplies the parameters that the TEST_P cases of this fixture need to run.
INSTANTIATE_SHOP_TEST(ExportHostComponentsTest);

}  // namespace
}  // namespace qel
