// Lumet.Configurator on the table PRODUCTCONFIGURATION(CONFIGID, EDITEXT).
#pragma once

#include <string>

#include "lib/host/configurator.h"

namespace qel {

class LumetConfigurator : public IConfigurator {
public:
    std::string GetEDIText(const Variant& configId, const std::string& orderId,
                           const std::string& lineNr) override;
};

}  // namespace qel
