// The typed entry points of the steps that work per export-file definition. The processing cycle
// and the command line call these; the by-name faces (lib/order_process_classes.h) are adapters
// over them for the host, which passes the definition as positional texts.
//
// Rules:
// - A step never raises: its failures are in its report (and in the log, as before).
// - The report's errors are those the step logged while it ran, each once.
#pragma once

#include "lib/export_file_definition.h"
#include "orders/step_report.h"

namespace qel {

// The export of one definition's submitted orders (ProgID kWebOrderExportProgId).
class ExportStep {
public:
    virtual ~ExportStep() = default;
    virtual StepReport exportOrders(const ExportFileDefinition& definition) = 0;
};

// The confirmation import of one definition (ProgID kWebOrderConfirmationProgId).
class ConfirmationStep {
public:
    virtual ~ConfirmationStep() = default;
    virtual StepReport importConfirmations(const ExportFileDefinition& definition) = 0;
};

}  // namespace qel
