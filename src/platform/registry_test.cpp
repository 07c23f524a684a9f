#include "platform/registry.h"

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "tests/support/failure_of.h"

namespace qel {
namespace {

struct Widget : Component {
    explicit Widget(int v) : value(v) {}
    int value;
};

int widgetValue(std::string_view progId) {
    return std::dynamic_pointer_cast<Widget>(ComponentRegistry::instance().create(progId))->value;
}

TEST(RegistryTest, ProgIdsMatchWithoutRegardToCase) {
    ScopedComponent widget("Test.Widget", [] { return std::make_shared<Widget>(1); });
    EXPECT_TRUE(ComponentRegistry::instance().has("TEST.WIDGET"));
    EXPECT_EQ(widgetValue("test.widget"), 1);
}

TEST(RegistryTest, ScopedComponentRestoresWhatWasThere) {
    {
        ScopedComponent outer("Test.Widget", [] { return std::make_shared<Widget>(1); });
        {
            ScopedComponent inner("TEST.widget", [] { return std::make_shared<Widget>(2); });
            EXPECT_EQ(widgetValue("Test.Widget"), 2);
        }
        EXPECT_EQ(widgetValue("Test.Widget"), 1);
    }
    EXPECT_FALSE(ComponentRegistry::instance().has("Test.Widget"));
}

TEST(RegistryTest, CreationFailures) {
    ErrorState unknown;
    runGuarded([] { ComponentRegistry::instance().create("No.Such"); },
               [&](const ErrorState& state) { unknown = state; });
    EXPECT_EQ(unknown.Number, errnum::CannotCreateObject);
    EXPECT_EQ(unknown.Description, "component No.Such is not available");

    ScopedComponent empty("Test.Empty", [] { return nullptr; });
    EXPECT_EQ(test::failureNumberOf([] { ComponentRegistry::instance().create("Test.Empty"); }),
              errnum::CannotCreateObject);

    ScopedComponent failing("Test.Failing",
                            []() -> std::shared_ptr<Component> { raiseFailure(70, "denied"); });
    EXPECT_EQ(test::failureNumberOf([] { ComponentRegistry::instance().create("Test.Failing"); }), 70);
}

TEST(RegistryTest, FactoriesMayCreateOtherComponents) {
    ScopedComponent inner("Test.Inner", [] { return std::make_shared<Widget>(3); });
    ScopedComponent outer("Test.Outer",
                          [] { return std::make_shared<Widget>(widgetValue("Test.Inner") + 1); });
    EXPECT_EQ(widgetValue("Test.Outer"), 4);
}

}  // namespace
}  // namespace qel
