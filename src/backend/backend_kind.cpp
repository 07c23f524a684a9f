/*
 * Implements the backend-kind helpers. BackendAnswer parses the answer once, at construction, and
 * answers each XPath query against the kept pugixml document.
 */
#include "backend/backend_kind.h"

#include <pugixml.hpp>

#include "lib/sales.h"

namespace qel {

struct BackendAnswer::Document {
    pugi::xml_document xml;
};

std::string backendKindOf(const std::string& backendType) {
    // Lower-cases and trims after taking two characters, so "kx4 Norda 4" gives "kx" and "K "
    // gives "k".
    return trim(toLower(backendType.substr(0, 2)));
}

std::shared_ptr<const LoadedConfiguration> loadHostConfiguration() {
    auto configuration = Sls_GetComponent<IConfiguration>(kConfigurationProgId);
    const std::vector<ConfigurationInstance> instances = configuration->GetInstances("Ondrel");
    // Only the first Ondrel instance is used; the check keeps front() off an empty list.
    if (instances.empty()) raiseFailure(errnum::ItemNotFound, "There is no configuration instance Ondrel");
    configuration->LoadConfiguration(instances.front().ConfigFolder + "\\OndrelConfiguration.xml");
    return configuration->GetConfigurationObject();
}

std::string bisProperty(const BisInstance& bis, const std::string& name) {
    return bis.Properties.exists(name) ? textOrEmpty(bis.Properties.item(name)) : std::string();
}

BackendAnswer::BackendAnswer(const std::string& xml) : document_(std::make_unique<Document>()) {
    const pugi::xml_parse_result parsed = document_->xml.load_buffer(xml.data(), xml.size());
    if (!parsed) {
        // The failure names pugixml's reason and the byte offset where parsing stopped.
        raiseFailure(errnum::Unspecified, std::string("The backend's answer is not XML: ") +
                                              parsed.description() + " at offset " +
                                              std::to_string(parsed.offset));
    }
}

BackendAnswer::~BackendAnswer() = default;

bool BackendAnswer::hasRecord() const {
    return !document_->xml.select_nodes("//RECORD").empty();
}

std::optional<std::string> BackendAnswer::text(const std::string& xpath) const {
    const pugi::xpath_node node = document_->xml.select_node(xpath.c_str());
    if (!node) return std::nullopt;
    // string(.) gives the node's concatenated descendant text for an element, or the value for an
    // attribute.
    return pugi::xpath_query("string(.)").evaluate_string(node);
}

}  // namespace qel
