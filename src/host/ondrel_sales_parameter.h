// Ondrel.SalesParameter on the table SALESPARAMETER(NAME, VALUE).
#pragma once

#include "lib/host/sales_parameter.h"

namespace qel {

class OndrelSalesParameter : public ISalesParameter {
public:
    Variant GetParameterValue(const std::string& name) override;
};

}  // namespace qel
