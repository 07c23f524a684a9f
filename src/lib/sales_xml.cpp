/*
 * Builds and reads XML exchanged as BizTalk 0.81 messages: XML_BizTalk081Message makes or finds
 * the envelope's Body and adds the message through XML_NewNode. The readers select by XPath
 * relative to the given node. Every helper but XML_GetNodeText runs under guardRaise with its
 * method and info text. XML_GetNodeText swallows failures, which lets XML_AddressToDictionary turn
 * missing children into "".
 */
#include "lib/sales_xml.h"

#include <array>
#include <utility>

#include "lib/error_handling.h"
#include "lib/guard.h"

namespace qel {

XmlNode XML_BizTalk081Message(XmlDocument& document, const std::string& messageName,
                              const std::string& messageNamespace) {
    XmlNode message;
    guardRaise(
        "Lib_XML.XML_BizTalk081Message()",
        [&] {
            XmlNode body;
            if (document.documentElement().isNull()) {
                XmlNode envelope = document.root().appendElement("BizTalk");
                envelope.setAttribute("xmlns", kBizTalkNamespace);
                body = XML_NewNode(document, envelope, "Body");
            } else {
                // The root's name and its Body child are checked, not its xmlns: a root in any
                // namespace passes.
                body = document.selectSingleNode("BizTalk/Body");
                if (body.isNull())
                    RaiseErrorNumber(kBizTalkTagsMissing, "Mandatory Biztalk xml tags not found");
            }
            message = XML_NewNode(document, body, messageName);
            message.setAttribute("xmlns", messageNamespace);
        },
        [&]() -> Info {
            const XmlParseError& parse = document.parseError();
            // The parse error's reason is added only when the document's last load failed;
            // otherwise the info is empty.
            return parse.errorCode != 0 ? parse.reason : std::string();
        });
    return message;
}

XmlNode XML_NewNode(XmlDocument& /*document*/, XmlNode& parent, const std::string& name,
                    const Variant& value) {
    XmlNode element;
    guardRaise(
        "Lib_XML.XML_NewNode()",
        [&] {
            element = parent.appendElement(name);
            // The default argument is Empty, so both a missing value and Null leave the element
            // without text.
            if (!value.isEmpty() && !value.isNull()) element.setText(value.toText());
        },
        [&]() -> Info { return "Error creating XMLDom node: <" + name + ">"; });
    return element;
}

std::string XML_GetElementText(const XmlNode& node, const std::string& path) {
    std::string text;
    // A path that selects nothing fails on reading the text of the null node.
    guardRaise(
        "Lib_XML", [&] { text = node.selectSingleNode(path).text(); },
        [&]() -> Info { return "Error retrieving XMLDom element: <" + path + ">"; });
    return text;
}

std::string XML_GetNodeText(const XmlNode& node, const std::string& path) {
    std::string text;
    // The handler ignores the error, so text stays "" and nothing is reported.
    runGuarded(
        [&] {
            XmlNode found = node.selectSingleNode(path);
            if (!found.isNull()) text = found.text();
        },
        [](const ErrorState&) {});
    return text;
}

Dictionary XML_AddressToDictionary(const XmlNode& address) {
    // Keys go in in this table order, not numeric order, and the dictionary keeps that order.
    static const std::array<std::pair<const char*, const char*>, 12> kFields{{
        {"1", "NAME1"},
        {"2", "NAME2"},
        {"3", "STREET1"},
        {"4", "STREET2"},
        {"5", "CITY1"},
        {"6", "CITY2"},
        {"7", "STATEPROVINCE"},
        {"8", "ZIPCODE"},
        {"0", "COUNTRYCODE"},
        {"9", "PHONE"},
        {"10", "FAX"},
        {"11", "SHORTDESCRIPTION"},
    }};
    Dictionary result;
    guardRaise("Lib_XML.XML_AddressToDictionary", [&] {
        for (const auto& [key, child] : kFields) result.add(key, XML_GetNodeText(address, child));
    });
    return result;
}

}  // namespace qel
