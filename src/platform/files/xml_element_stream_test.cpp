#include "platform/files/xml_element_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace qel {
namespace {

const char* kPath = "A/B/C";

struct Element {
    std::string markup;  // as the parser writes it
    uint64_t offset;
    size_t line;
    bool operator==(const Element&) const = default;
};

// What the whole document gives: the selected nodes, their offsets ('<') and lines.
std::vector<Element> wholeDocument(const std::string& text) {
    XmlDocument document;
    EXPECT_TRUE(document.loadXml(text)) << document.parseError().reason;
    std::vector<Element> found;
    for (const XmlNode& node : document.selectNodes(kPath)) {
        const auto offset = static_cast<uint64_t>(node.raw().offset_debug() - 1);
        size_t line = 1;
        for (uint64_t at = 0; at < offset; ++at)
            if (text[at] == '\n' || (text[at] == '\r' && text[at + 1] != '\n')) ++line;
        found.push_back({node.xml(), offset, line});
    }
    return found;
}

// What the stream gives with that chunk size; nothing when it gave up.
std::optional<std::vector<Element>> streamed(const std::string& text, size_t chunkSize) {
    XmlElementStream stream(XmlElementStream::textReader(text), kPath, chunkSize);
    std::vector<Element> found;
    while (stream.next()) {
        EXPECT_EQ(text.substr(stream.offset(), stream.length()), stream.markup());
        found.push_back({stream.element().xml(), stream.offset(), stream.line()});
    }
    if (stream.wholeDocumentNeeded()) return std::nullopt;
    return found;
}

TEST(XmlElementStreamTest, GivesTheElementsOfThePathAsTheWholeDocumentDoes) {
    const std::vector<std::string> documents = {
        "<A><B><C>1</C><C>2</C></B></A>",
        // Declaration, BOM-less CR LF and lone CR line ends, comments and CDATA holding markup,
        // attributes holding '>' and '<', same-named elements off the path, an empty element.
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<A x='a>b'>\r<!-- <C>no</C> -->\n"
        "<B><X><C>off the path</C></X>\r\n<C k=\"<&amp;>\"><D>one</D><![CDATA[</C>]]><C>nested</C></C>\n"
        "<C/><?pi <C>?>\n<C>\r\n  <D>two &lt;</D>\r\n</C></B><B><C>three</C></B></A>\n<!-- end -->",
        // Two top-level elements, the path under both.
        "<A><B><C>1</C></B></A><A><B><C>2</C></B></A>",
        "\xEF\xBB\xBF\n<A><B>\n<C>bom</C></B></A>",
        "<A><B></B></A>",
    };
    for (const std::string& text : documents) {
        const std::vector<Element> expected = wholeDocument(text);
        for (size_t chunk : {size_t{1}, size_t{2}, size_t{5}, size_t{64}, size_t{65536}}) {
            SCOPED_TRACE(text + " in chunks of " + std::to_string(chunk));
            const auto got = streamed(text, chunk);
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, expected);
        }
    }
}

// Anything the stream cannot vouch for goes to the whole-document parser, which then reports
// what it always reported.
TEST(XmlElementStreamTest, GivesUpWhereOnlyTheWholeDocumentCanTell) {
    const std::vector<std::string> documents = {
        "<A><B><C>1</C>",                         // unclosed
        "<A><B><C>1</C></X></A>",                 // mismatched end tag
        "<A><B><C>1</D></B></A>",                 // mismatch inside the element
        "<A y=1><B><C>1</C></B></A>",             // unquoted attribute
        "<A><B><C>1</C></B></A><Z a='1'b='2'/>",  // attribute without a blank, after the last element
        "<!DOCTYPE A><A><B><C>1</C></B></A>",     // a DOCTYPE
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><A><B><C>\xE9</C></B></A>",  // converted
        std::string("\xFF\xFE<\0A\0/\0>\0", 10),                                     // UTF-16
        std::string("<A><B><C>1\0</C></B></A>", 23),                                 // a NUL byte
        "",                                                                          // no element
        "just text",
    };
    for (const std::string& text : documents) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(streamed(text, 3).has_value());
        EXPECT_FALSE(streamed(text, 65536).has_value());
    }
}

TEST(XmlElementStreamTest, HoldsOneElementAndAChunkWhateverTheDocumentSize) {
    std::string text = "<A><B>";
    for (int i = 0; i < 20000; ++i) text += "<C><D>" + std::to_string(i) + "</D></C>\n";
    text += "</B></A>";
    size_t largestRead = 0, reads = 0;
    size_t at = 0;
    XmlElementStream stream(
        [&](char* into, size_t room) {
            largestRead = std::max(largestRead, room);
            const size_t n = std::min(room, text.size() - at);
            std::copy_n(text.data() + at, n, into);
            at += n;
            ++reads;
            return n;
        },
        kPath, 4096);
    size_t count = 0;
    while (stream.next()) {
        ++count;
        // The input is read as it is needed, not ahead.
        EXPECT_LE(at, stream.offset() + stream.length() + 2 * 4096 + 4096);
    }
    EXPECT_FALSE(stream.wholeDocumentNeeded());
    EXPECT_EQ(count, 20000u);
    EXPECT_EQ(largestRead, 4096u);
    EXPECT_EQ(stream.line(), 20000u);
}

}  // namespace
}  // namespace qel
