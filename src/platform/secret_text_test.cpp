#include "platform/secret_text.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

bool allZero(const char* bytes, size_t count) {
    for (size_t k = 0; k < count; ++k)
        if (bytes[k] != '\0') return false;
    return true;
}

TEST(SecretTextTest, WipingOverwritesTheWholeBufferAndLeavesAnEmptyString) {
    for (const std::string& number : {std::string("4111111111111111"), std::string("4111"), std::string(300, '7')}) {
        std::string text = number;
        text.reserve(text.size() + 40);  // room beyond the size is wiped as well
        const char* buffer = text.data();
        const size_t capacity = text.capacity();
        wipeText(text);
        EXPECT_TRUE(text.empty());
        ASSERT_EQ(text.data(), buffer);  // the same buffer, still owned by the string
        EXPECT_TRUE(allZero(buffer, capacity)) << number;
    }
}

TEST(SecretTextTest, AMovedSecretLeavesNothingBehind) {
    SecretText first(std::string("5500005555555559"));
    SecretText second(std::move(first));
    EXPECT_TRUE(first.text().empty());
    EXPECT_EQ(second.text(), "5500005555555559");
    SecretText third;
    third = std::move(second);
    EXPECT_TRUE(second.text().empty());
    EXPECT_EQ(third.text(), "5500005555555559");
}

}  // namespace
}  // namespace qel
