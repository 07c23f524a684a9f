#include "platform/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

TEST(Utf8Text, WellFormedAndMalformedSequences) {
    struct Case {
        std::string text;
        std::optional<size_t> firstInvalid;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"W1001;S100", std::nullopt},
        {"M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x93\xA6", std::nullopt},  // ü, €, a 4-byte sign
        {"\x53\xFF\xFE\x37\x37", 1},                                    // bytes no UTF-8 text holds
        {"ab\xC3", 2},                                                  // cut off at the end
        {"\xC0\xAF", 0},                                                // overlong '/'
        {"\xE0\x80\xAF", 0},                                            // overlong, three bytes
        {"\xED\xA0\x80", 0},                                            // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", 0},                                        // above U+10FFFF
        {"x\xE9y", 1},                                                  // Latin-1 'é'
        {"\xE2\x82", 0},                                                // three-byte form cut short
        {"\xE2\x28\xA1", 0},                                            // bad continuation byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(firstInvalidUtf8(c.text), c.firstInvalid) << c.text;
        EXPECT_EQ(isValidUtf8(c.text), !c.firstInvalid.has_value()) << c.text;
    }
}

}  // namespace
}  // namespace qel
