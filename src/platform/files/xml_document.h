// XmlDocument and XmlNode: the XML DOM of the component (the shop's MSXML DOMDocument), over
// pugixml.
//
// Rules:
// - XmlNode is a light handle into its document; it is valid while the document lives and the
//   node has not been removed. A default XmlNode is the "nothing" a selection returns.
// - Namespaces are not interpreted: "xmlns" is an ordinary attribute, element names carry no
//   prefix, and unprefixed XPath names match elements that carry a default "xmlns".
// - Elements are created in place, under their parent (appendElement); one that turns out to be
//   unwanted is taken out again with removeChild, or moved elsewhere in the same document with
//   appendChild.
// - text() is the string value of a node: the texts of the node and all its descendants,
//   concatenated in document order (XPath's string(.)).
// - Loading never throws: load()/loadXml() return false and parseError() tells why. Saving and
//   malformed XPath expressions raise a Failure; so does using a null node for anything but
//   isNull() (91 "no XML node to work on", numbered as the shop's DOM did).
#pragma once

#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// The parser's report of the last load. errorCode 0 means the load succeeded.
struct XmlParseError {
    int32_t errorCode = 0;
    std::string reason;   // readable, with the line and column of the fault when known
    int64_t filePos = 0;  // byte offset of the fault in the input
    int32_t line = 0;     // 1-based; 0 when unknown
    int32_t linePos = 0;  // 1-based column (in bytes); 0 when unknown
};

// Parse error codes: kXmlErrorBase plus the parser's own status (so they never collide with the
// small numbers of the component's other failures).
inline constexpr int32_t kXmlErrorBase = static_cast<int32_t>(0xC00CE500);
inline constexpr int32_t kObjectNotSet = 91;  // a node that is not there was used

class XmlNode {
public:
    XmlNode() = default;
    explicit XmlNode(pugi::xpath_node node) : node_(node) {}
    explicit XmlNode(pugi::xml_node node) : node_(node) {}

    bool isNull() const { return !node_; }
    explicit operator bool() const { return static_cast<bool>(node_); }

    std::string name() const;
    std::string text() const;
    // Replaces the element's children by one text node (no text node for the empty text).
    void setText(std::string_view text);

    bool hasAttribute(std::string_view name) const;
    std::string attribute(std::string_view name) const;  // "" when absent
    void setAttribute(std::string_view name, std::string_view value);

    // A new child element at the end of this element's (or the document's) children.
    XmlNode appendElement(std::string_view name);
    // Moves a node of the same document to the end of this element's children.
    XmlNode appendChild(const XmlNode& child);
    void removeChild(const XmlNode& child);

    bool hasChildNodes() const;
    std::vector<XmlNode> childElements() const;
    XmlNode parent() const;

    // XPath relative to this node; the first match in document order, or a null node.
    XmlNode selectSingleNode(std::string_view xpath) const;
    std::vector<XmlNode> selectNodes(std::string_view xpath) const;

    // The node's markup, without indentation.
    std::string xml() const;

    pugi::xml_node raw() const { return node_.node(); }
    bool operator==(const XmlNode& other) const { return node_ == other.node_; }

private:
    pugi::xml_node requireNode(const char* operation) const;
    pugi::xpath_node node_;
};

class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Replace the content; on a parse error the document is left empty.
    bool load(const std::string& path);
    bool loadXml(std::string_view text);
    const XmlParseError& parseError() const { return parseError_; }

    // Writes the document as UTF-8 with an XML declaration and indentation. Raises 75
    // "Path/File access error" when the file cannot be written.
    void save(const std::string& path) const;
    // The markup of the whole document without indentation or added declaration.
    std::string xml() const;

    // The document node (parent of the document element).
    XmlNode root() const;
    // The root element, or a null node for an empty document.
    XmlNode documentElement() const;

    XmlNode selectSingleNode(std::string_view xpath) const { return root().selectSingleNode(xpath); }
    std::vector<XmlNode> selectNodes(std::string_view xpath) const { return root().selectNodes(xpath); }

private:
    void reportParse(const pugi::xml_parse_result& result, std::string_view input);

    std::unique_ptr<pugi::xml_document> doc_;
    XmlParseError parseError_;
};

}  // namespace qel
