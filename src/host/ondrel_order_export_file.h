// Ondrel.OrderExportFile on the table ORDEREXPORTFILE.
#pragma once

#include "lib/host/order_export_file.h"

namespace qel {

class OndrelOrderExportFile : public IOrderExportFile {
public:
    Recordset GetAllInstances() override;
};

}  // namespace qel
