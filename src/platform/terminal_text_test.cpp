#include "platform/terminal_text.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(TerminalTextTest, ControlCharactersAreShownEscapedAndTheRestStays) {
    const struct {
        std::string stored, shown;
    } cases[] = {
        {"plain W1001 – Straße", "plain W1001 – Straße"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
        {"line\r\nLIN+1", "line\\r\\nLIN+1"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7F"},
        {"csi \xc2\x9b"
         "31m",
         "csi \\u009B31m"},  // a C1 control in UTF-8
        {"back\\slash", "back\\slash"},
        {"\xc3", "\\xC3"},                    // a cut UTF-8 sequence is shown as its byte
        {"A\xff\x9b" "31mB", "A\\xFF\\x9B31mB"},  // bytes that are no UTF-8: a lone CSI among them
        {"\xe2\x82\xac \xf0\x9f\x93\xa6", "\xe2\x82\xac \xf0\x9f\x93\xa6"},  // whole characters stay
    };
    for (const auto& c : cases) EXPECT_EQ(terminalSafe(c.stored), c.shown) << c.stored;
}

}  // namespace
}  // namespace qel
