// Lumet.Configurator: the product configurator, asked for the EDI text of a configured order
// line. The text holds the configuration's option records, each starting with "VOP" and with
// its fields separated by ",".
//
// Rules for callers: an unknown configuration id fails; a configuration without options gives
// the empty text.
#pragma once

#include <string>

#include "platform/registry.h"
#include "platform/variant.h"

namespace qel {

inline constexpr const char* kConfiguratorProgId = "Lumet.Configurator";

class IConfigurator : public Component {
public:
    virtual std::string GetEDIText(const Variant& configId, const std::string& orderId,
                                   const std::string& lineNr) = 0;
};

}  // namespace qel
