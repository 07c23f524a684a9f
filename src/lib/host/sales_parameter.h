// Ondrel.SalesParameter: the shop's business parameters by name.
#pragma once

#include <string>

#include "platform/registry.h"
#include "platform/variant.h"

namespace qel {

inline constexpr const char* kSalesParameterProgId = "Ondrel.SalesParameter";

class ISalesParameter : public Component {
public:
    // The parameter's value as text; Null when the parameter is not set.
    virtual Variant GetParameterValue(const std::string& name) = 0;
};

}  // namespace qel
