// What the allocation and status passes share about a BIS instance: its backend kind, the host
// configuration handed to its business object interfaces, and the answer of a BOI.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lib/host/configuration.h"
#include "lib/host/selector.h"
#include "platform/dictionary.h"

namespace qel {

// The first two characters of a BackendType text, lower-cased and trimmed: "kx", "bc", "gr".
std::string backendKindOf(const std::string& backendType);

// The host configuration of the installation "Ondrel": GetInstances, LoadConfiguration of
// ConfigFolder + "\OndrelConfiguration.xml", GetConfigurationObject.
std::shared_ptr<const LoadedConfiguration> loadHostConfiguration();

// A property of a BIS instance as trimmed text; "" when the instance does not have it.
std::string bisProperty(const BisInstance& bis, const std::string& name);

// The text of the first node an XPath selects in a backend answer; nullopt when none.
class BackendAnswer {
public:
    // Fails when the text does not parse as XML.
    explicit BackendAnswer(const std::string& xml);
    ~BackendAnswer();
    bool hasRecord() const;
    std::optional<std::string> text(const std::string& xpath) const;

private:
    struct Document;
    std::unique_ptr<Document> document_;
};

}  // namespace qel
