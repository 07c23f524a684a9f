// The XML helpers of the component: the BizTalk 0.81 envelope every exchanged document wears,
// adding elements, reading element texts and addresses.
//
// Rules:
// - Method texts of the reports begin with "Lib_XML"; failures are logged and raised again
//   (RaiseError), except that XML_GetNodeText never reports and answers "" instead.
// - Element texts are string values: the texts of the element and all its descendants.
// - Paths are XPath expressions relative to the node they are given with.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dictionary.h"
#include "platform/variant.h"
#include "platform/files/xml_document.h"

namespace qel {

inline constexpr const char* kBizTalkNamespace = "urn:schemas-biztalk-org:BizTalk/biztalk-0.81.xml";
// Raised when a document's root is not a "BizTalk" element with a "Body".
inline constexpr int32_t kBizTalkTagsMissing = static_cast<int32_t>(0x80040001);

// An empty document gets the envelope "BizTalk" (with its "xmlns") and "Body"; a document that
// already holds "BizTalk/Body" gets one more message element there; any other document is
// refused with kBizTalkTagsMissing "Mandatory Biztalk xml tags not found".
// Returns the new message element, whose "xmlns" is the message namespace.
XmlNode XML_BizTalk081Message(XmlDocument& document, const std::string& messageName,
                              const std::string& messageNamespace);

// A new child element of parent. A value that is Empty (not given) or Null leaves the element
// empty; any other value becomes its text.
XmlNode XML_NewNode(XmlDocument& document, XmlNode& parent, const std::string& name,
                    const Variant& value = Variant());

// The text of the first node the path selects; a path that selects nothing is a failure.
std::string XML_GetElementText(const XmlNode& node, const std::string& path);
// The same text, or "" when the path selects nothing (or cannot be evaluated).
std::string XML_GetNodeText(const XmlNode& node, const std::string& path);

// The address children of an address element by number, in this order: "1" NAME1, "2" NAME2,
// "3" STREET1, "4" STREET2, "5" CITY1, "6" CITY2, "7" STATEPROVINCE, "8" ZIPCODE,
// "0" COUNTRYCODE, "9" PHONE, "10" FAX, "11" SHORTDESCRIPTION; a missing child gives "".
Dictionary XML_AddressToDictionary(const XmlNode& address);

}  // namespace qel
