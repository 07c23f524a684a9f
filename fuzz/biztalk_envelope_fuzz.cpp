// The BizTalk envelope helpers on a document parsed from arbitrary bytes: adding a message to the
// envelope, reading element texts and an address, and writing the document out again.
#include "fuzz/fuzz_support.h"
#include "lib/sales_xml.h"
#include "platform/failure.h"
#include "platform/files/xml_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qel;
    fuzz::log();
    runGuarded(
        [&] {
            XmlDocument document;
            if (!document.loadXml(fuzz::textOf(data, size))) return;
            XmlNode root = document.root();
            XML_GetNodeText(root, "BizTalk/Body/*");
            XML_GetNodeText(root, "BizTalk/Header/delivery/message/messageID");
            for (const XmlNode& address :
                 document.selectNodes("//*[NAME1 or ZIPCODE]"))
                XML_AddressToDictionary(address);
            XmlNode message = XML_BizTalk081Message(document, "QelOrderConfirmation",
                                                    "urn:schemas-biztalk-org:norda-com/QelOrderConfirmation");
            XML_NewNode(document, message, "SalesOrder", Variant("W1"));
            XML_GetElementText(message, "SalesOrder");
            document.xml();
        },
        [](const ErrorState&) {});
    fuzz::log().clear();
    return 0;
}
