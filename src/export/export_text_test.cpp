#include "export/export_text.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(ExportTextTest, ControlCharactersBecomeSpacesAndNothingElseChanges) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain, text; 'quoted' €", "plain, text; 'quoted' €"},
        {"X\nLIN,1", "X LIN,1"},
        {"a\r\nb", "a  b"},
        {std::string("nul\0byte", 8), "nul byte"},
        {"tab\there\x1b[31m", "tab here [31m"},
        {"del\x7f", "del "},
        {"next\xc2\x85line", "next line"},                  // U+0085, one character: one space
        {"sep\xe2\x80\xa8par\xe2\x80\xa9", "sep par "},   // U+2028, U+2029
        {"\xc2\xa0nbsp \xc3\xa9", "\xc2\xa0nbsp \xc3\xa9"},  // ordinary characters stay
        {"bad \xff\xfe utf", "bad \xff\xfe utf"},           // invalid UTF-8 is not this filter's business
        {"cut \xc2", "cut \xc2"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(exportText(text), expected) << text;
}

}  // namespace
}  // namespace qel
