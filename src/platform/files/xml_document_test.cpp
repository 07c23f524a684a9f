/*
 * Exercises XmlDocument from end to end: loading from text and from files, how failures appear in
 * parseError(), what text() returns, how selections order and match nodes, and building, saving
 * and reloading a document. A failed load is read from parseError() and is not thrown, while
 * text() on a null node and a failed save throw Failure.
 */
#include "platform/files/xml_document.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/failure.h"
#include "tests/support/scratch_folder.h"

namespace qel {
namespace {

// Reads in binary mode so the check sees exactly the bytes save() wrote.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

TEST(XmlDocumentTest, ParseErrorsReportCodeReasonAndPosition) {
    XmlDocument doc;
    ASSERT_FALSE(doc.loadXml("<a>\n  <b></c>\n</a>"));
    const XmlParseError& error = doc.parseError();
    EXPECT_NE(error.errorCode, 0);
    // The low byte is masked off, so the upper bits of the code must equal kXmlErrorBase whatever
    // the specific error.
    EXPECT_EQ(error.errorCode & static_cast<int32_t>(0xFFFFFF00), kXmlErrorBase);
    EXPECT_EQ(error.line, 2);
    EXPECT_GT(error.filePos, 4);
    EXPECT_NE(error.reason.find("line 2"), std::string::npos) << error.reason;
    EXPECT_TRUE(doc.documentElement().isNull()) << "a failed load leaves the document empty";

    ASSERT_FALSE(doc.loadXml(""));
    EXPECT_NE(doc.parseError().errorCode, 0);

    // A file that cannot be opened is reported through the same parse error, with the path in its
    // reason, not by an exception.
    ASSERT_FALSE(doc.load("/nonexistent/dir/file.xml"));
    EXPECT_NE(doc.parseError().errorCode, 0);
    EXPECT_NE(doc.parseError().reason.find("/nonexistent/dir/file.xml"), std::string::npos);

    // A later successful load resets the error code to 0.
    ASSERT_TRUE(doc.loadXml("<ok/>"));
    EXPECT_EQ(doc.parseError().errorCode, 0);
    EXPECT_EQ(doc.documentElement().name(), "ok");
}

TEST(XmlDocumentTest, TextIsTheStringValueOfTheNodeAndItsDescendants) {
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXml("<r><a>x<b>y</b>z</a><c attr='v'/><e></e></r>"));
    EXPECT_EQ(doc.selectSingleNode("r/a").text(), "xyz");
    EXPECT_EQ(doc.selectSingleNode("r/c/@attr").text(), "v");
    EXPECT_EQ(doc.selectSingleNode("r/e").text(), "");
    // The root's text is only a's "xyz": attribute values are no part of an element's text, and e
    // adds nothing.
    EXPECT_EQ(doc.documentElement().text(), "xyz");
}

TEST(XmlDocumentTest, DefaultNamespaceIsAnOrdinaryAttribute) {
    XmlDocument doc;
    // Both xmlns declarations are read as plain attributes, so unprefixed path steps still match
    // the elements.
    ASSERT_TRUE(doc.loadXml("<BizTalk xmlns='urn:x'><Body><M xmlns='urn:m'><V>1</V></M></Body></BizTalk>"));
    XmlNode message = doc.selectSingleNode("BizTalk/Body/M");
    ASSERT_FALSE(message.isNull());
    EXPECT_EQ(message.attribute("xmlns"), "urn:m");
    EXPECT_EQ(XmlNode(message).selectSingleNode("V").text(), "1");
}

TEST(XmlDocumentTest, SelectionsFollowDocumentOrderAndNothingIsNull) {
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXml("<r><i>1</i><g><i>2</i></g><i>3</i></r>"));
    std::vector<std::string> texts;
    // "//i" reaches the nested i between its siblings, so the order is document order and not
    // depth order.
    for (const XmlNode& node : doc.selectNodes("//i")) texts.push_back(node.text());
    EXPECT_EQ(texts, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(doc.selectSingleNode("//i").text(), "1");

    XmlNode missing = doc.selectSingleNode("r/none");
    EXPECT_TRUE(missing.isNull());
    // A selection that matches nothing gives a null node, and reading its text throws instead of
    // returning "".
    EXPECT_THROW(missing.text(), Failure);
    EXPECT_THROW(doc.selectSingleNode("r/["), std::exception);
}

TEST(XmlDocumentTest, BuiltDocumentSavesAndLoadsBack) {
    XmlDocument doc;
    XmlNode root = doc.root().appendElement("BizTalk");
    root.setAttribute("xmlns", "urn:b");
    XmlNode body = root.appendElement("Body");
    XmlNode keep = body.appendElement("Keep");
    keep.setText("a < b & \"c\"");
    XmlNode drop = body.appendElement("Drop");
    body.removeChild(drop);
    XmlNode moved = root.appendElement("Later");
    // appendChild moves Later out of BizTalk, so it appears once, inside Body.
    body.appendChild(moved);
    // Text escapes < and & but keeps double quotes, and xml() writes no declaration.
    EXPECT_EQ(doc.xml(),
              "<BizTalk xmlns=\"urn:b\"><Body><Keep>a &lt; b &amp; \"c\"</Keep><Later/></Body></BizTalk>");

    const test::TempDir scratch;
    std::string path = scratch.path() + "/document.xml";
    doc.save(path);
    // save() does write a declaration: the file must begin with "<?xml".
    EXPECT_EQ(readAll(path).rfind("<?xml", 0), 0u);
    XmlDocument again;
    ASSERT_TRUE(again.load(path)) << again.parseError().reason;
    EXPECT_EQ(again.selectSingleNode("BizTalk/Body/Keep").text(), "a < b & \"c\"");
    EXPECT_EQ(again.documentElement().attribute("xmlns"), "urn:b");
    std::filesystem::remove(path);

    EXPECT_THROW(doc.save("/nonexistent/dir/out.xml"), Failure);
}

}  // namespace
}  // namespace qel
