/*
 * Implements the XML handles over pugixml. XmlNode wraps a pugi::xpath_node that is either a tree
 * node or an attribute. Its methods first reject a null handle, and element-only methods also
 * reject an attribute, through raiseNotSet or requireNode. XPath texts are compiled into a
 * per-thread cache, and their results are sorted into document order. XmlDocument owns the pugi
 * document. Every load goes through reportParse, which empties the document and fills parseError
 * on failure. save serializes to memory and then writes the file through writeFileAtomically.
 */
#include "platform/files/xml_document.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>

#include "platform/files/durable_file.h"
#include "platform/files/errno_text.h"
#include "platform/failure.h"

namespace qel {

namespace {

constexpr int32_t kFileAccessError = 75;  // "Path/File access error"

[[noreturn]] void raiseNotSet(const char* operation) {
    raiseFailure(kObjectNotSet, std::string("no XML node to work on (") + operation + ")");
}

// The compiled expression of an XPath text: compiled once per thread, as readers of a long
// document ask the same few paths of every element. A malformed expression throws from here (and
// is not kept); the guards translate it.
const pugi::xpath_query& compiled(std::string_view xpath) {
    // When the cache reaches 256 expressions it is emptied all at once rather than trimmed; a
    // reference answered earlier on the same thread is gone then, so callers use it at once, as
    // evaluate does.
    constexpr size_t kMostKept = 256;
    thread_local std::unordered_map<std::string, std::unique_ptr<pugi::xpath_query>> kept;
    std::string text(xpath);
    const auto found = kept.find(text);
    if (found != kept.end()) return *found->second;
    auto query = std::make_unique<pugi::xpath_query>(text.c_str());
    if (kept.size() >= kMostKept) kept.clear();
    return *kept.emplace(std::move(text), std::move(query)).first->second;
}

pugi::xpath_node_set evaluate(const pugi::xpath_node& context, std::string_view xpath) {
    pugi::xpath_node_set found = compiled(xpath).evaluate_node_set(context);
    // sort() puts the set in document order, which selectSingleNode's first() relies on.
    found.sort();
    return found;
}

}  // namespace

pugi::xml_node XmlNode::requireNode(const char* operation) const {
    if (!node_) raiseNotSet(operation);
    // An attribute handle is refused for element operations with InvalidCall rather than acting on
    // its owning element.
    if (node_.attribute())
        raiseFailure(errnum::InvalidCall, std::string(operation) + " needs an element node");
    return node_.node();
}

std::string XmlNode::name() const {
    if (!node_) raiseNotSet("name");
    // An attribute answers its own name, an element its tag name.
    return node_.attribute() ? node_.attribute().name() : node_.node().name();
}

std::string XmlNode::text() const {
    if (!node_) raiseNotSet("text");
    // An attribute's text is just its value.
    if (node_.attribute()) return node_.attribute().value();
    // Compiled once per thread: evaluating a query is cheap, compiling it is not.
    thread_local const pugi::xpath_query stringValue("string(.)");
    return stringValue.evaluate_string(node_);
}

void XmlNode::setText(std::string_view text) {
    if (!node_) raiseNotSet("text");
    if (node_.attribute()) {
        node_.attribute().set_value(std::string(text).c_str());
        return;
    }
    pugi::xml_node node = node_.node();
    while (node.first_child()) node.remove_child(node.first_child());
    // Nothing is appended for "", so hasChildNodes is false afterwards.
    if (!text.empty()) node.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
}

bool XmlNode::hasAttribute(std::string_view name) const {
    // The label "getAttribute" names the operation in the error text, the same as for attribute().
    return static_cast<bool>(requireNode("getAttribute").attribute(std::string(name).c_str()));
}

std::string XmlNode::attribute(std::string_view name) const {
    // A missing attribute yields pugixml's empty value "".
    return requireNode("getAttribute").attribute(std::string(name).c_str()).value();
}

void XmlNode::setAttribute(std::string_view name, std::string_view value) {
    pugi::xml_node node = requireNode("setAttribute");
    std::string key(name);
    pugi::xml_attribute attr = node.attribute(key.c_str());
    // An existing attribute keeps its place; a new one is appended after the others.
    if (!attr) attr = node.append_attribute(key.c_str());
    attr.set_value(std::string(value).c_str());
}

XmlNode XmlNode::appendElement(std::string_view name) {
    pugi::xml_node child = requireNode("appendChild").append_child(std::string(name).c_str());
    // pugixml answers a null node when this node cannot hold an element child, and that becomes
    // InvalidCall.
    if (!child) raiseFailure(errnum::InvalidCall, "Cannot add the element <" + std::string(name) + ">");
    return XmlNode(child);
}

XmlNode XmlNode::appendChild(const XmlNode& child) {
    // The node is moved, not copied: it leaves its old place, and the returned handle points at it
    // in the new one.
    pugi::xml_node moved = requireNode("appendChild").append_move(child.requireNode("appendChild"));
    if (!moved) raiseFailure(errnum::InvalidCall, "The node cannot be moved there");
    return XmlNode(moved);
}

void XmlNode::removeChild(const XmlNode& child) {
    // remove_child answers false when the node is not a direct child of this one.
    if (!requireNode("removeChild").remove_child(child.requireNode("removeChild")))
        raiseFailure(errnum::InvalidCall, "The node is not a child of this node");
}

bool XmlNode::hasChildNodes() const {
    if (!node_) raiseNotSet("hasChildNodes");
    // Any child counts, text and comments included, while childElements lists elements only; an
    // attribute never has children.
    return !node_.attribute() && node_.node().first_child();
}

std::vector<XmlNode> XmlNode::childElements() const {
    std::vector<XmlNode> children;
    for (pugi::xml_node child : requireNode("childNodes").children())
        if (child.type() == pugi::node_element) children.emplace_back(child);
    return children;
}

XmlNode XmlNode::parent() const {
    if (!node_) raiseNotSet("parentNode");
    // For an attribute, the parent is the element that carries it.
    return node_.attribute() ? XmlNode(node_.parent()) : XmlNode(node_.node().parent());
}

XmlNode XmlNode::selectSingleNode(std::string_view xpath) const {
    if (!node_) raiseNotSet("selectSingleNode");
    pugi::xpath_node_set found = evaluate(node_, xpath);
    // A null handle rather than a failure when nothing matches.
    return found.empty() ? XmlNode() : XmlNode(found.first());
}

std::vector<XmlNode> XmlNode::selectNodes(std::string_view xpath) const {
    if (!node_) raiseNotSet("selectNodes");
    pugi::xpath_node_set found = evaluate(node_, xpath);
    return std::vector<XmlNode>(found.begin(), found.end());
}

std::string XmlNode::xml() const {
    if (!node_) raiseNotSet("xml");
    if (node_.attribute())
        return std::string(node_.attribute().name()) + "=\"" + node_.attribute().value() + "\"";
    std::ostringstream out;
    // Raw format adds no indentation or line breaks, and no declaration is added.
    node_.node().print(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

XmlDocument::XmlDocument() : doc_(std::make_unique<pugi::xml_document>()) {}
XmlDocument::~XmlDocument() = default;

void XmlDocument::reportParse(const pugi::xml_parse_result& result, std::string_view input) {
    // The report is cleared first, so a success leaves errorCode 0 and an empty reason.
    parseError_ = XmlParseError{};
    if (result) return;
    // On failure the partly built tree is dropped, which leaves the document empty.
    doc_->reset();
    parseError_.errorCode = kXmlErrorBase + static_cast<int32_t>(result.status);
    parseError_.filePos = result.offset;
    size_t end = std::min(static_cast<size_t>(std::max<ptrdiff_t>(result.offset, 0)), input.size());
    std::string_view before = input.substr(0, end);
    parseError_.line = static_cast<int32_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    size_t lineStart = before.rfind('\n');
    parseError_.linePos =
        static_cast<int32_t>(end - (lineStart == std::string_view::npos ? 0 : lineStart + 1)) + 1;
    parseError_.reason = std::string(result.description()) + " (line " + std::to_string(parseError_.line) +
                         ", column " + std::to_string(parseError_.linePos) + ")";
}

bool XmlDocument::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened is reported with the parser's file-not-found status, and with
    // no line or column.
    if (!in) {
        doc_->reset();
        parseError_ = XmlParseError{};
        parseError_.errorCode = kXmlErrorBase + static_cast<int32_t>(pugi::status_file_not_found);
        parseError_.reason = "The file cannot be opened: " + path;
        return false;
    }
    // The whole file is read into memory so that reportParse counts lines in the same bytes the
    // parser saw.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad() marks a failed read, unlike the end of input, which just stops the iterator.
    if (in.bad()) {
        doc_->reset();
        parseError_ = XmlParseError{};
        parseError_.errorCode = kXmlErrorBase + static_cast<int32_t>(pugi::status_io_error);
        parseError_.reason = "The file cannot be read: " + path;
        return false;
    }
    return loadXml(content);
}

bool XmlDocument::loadXml(std::string_view text) {
    pugi::xml_parse_result result = doc_->load_buffer(
        text.data(), text.size(), pugi::parse_default | pugi::parse_declaration, pugi::encoding_auto);
    reportParse(result, text);
    return static_cast<bool>(result);
}

void XmlDocument::save(const std::string& path) const {
    // Written and synced here rather than by the parser's own file writer, which does not see
    // a write that fails when the file is closed (a full disk) and would report success.
    std::ostringstream out;
    // Indented by two spaces.
    doc_->save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    // Atomically: a reader (the backend) finds the old document or the new one, never a part.
    if (const int error = writeFileAtomically(path, out.str(), 0640))
        raiseFailure(kFileAccessError, "Path/File access error: " + path + " (" + errnoText(error) + ")");
}

std::string XmlDocument::xml() const {
    std::ostringstream out;
    // The same raw format as XmlNode::xml, applied to the whole document.
    doc_->save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

XmlNode XmlDocument::root() const {
    // The nameless document node, so document-level selections start above the document element.
    return XmlNode(doc_->root());
}

XmlNode XmlDocument::documentElement() const {
    pugi::xml_node element = doc_->document_element();
    return element ? XmlNode(element) : XmlNode();
}

}  // namespace qel
