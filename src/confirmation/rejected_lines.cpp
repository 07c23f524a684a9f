#include "confirmation/rejected_lines.h"

#include <filesystem>

#include "lib/error_handling.h"
#include "platform/text_file.h"

namespace qel {

std::string keepRejectedLines(const ConfirmationMap& confirmations,
                              const std::vector<RejectedConfirmation>& rejected, const std::string& localPath,
                              const std::string& sourcePath) {
    if (rejected.empty()) return {};
    const std::string keptPath = localPath + ".rejected";
    TextWriter kept =
        std::filesystem::exists(keptPath) ? TextWriter::append(keptPath) : TextWriter::create(keptPath);
    std::vector<size_t> lines;
    lines.reserve(rejected.size());
    for (const RejectedConfirmation& entry : rejected) {
        const ConfirmationSource source = confirmations.source(entry.index);
        kept.writeLine(source.text);
        lines.push_back(source.line);
    }
    kept.close();
    for (size_t k = 0; k < rejected.size(); ++k) {
        const RejectedConfirmation& entry = rejected[k];
        // The line is unknown when the parser kept no offset (an XML document it converted, e.g. UTF-16).
        const size_t line = lines[k];
        LogError("WebOrderConfirmation.UpdateDatabase",
                 (line != 0 ? "Line " + std::to_string(line) : std::string("A line")) +
                     " of the confirmation file '" + sourcePath + "' is not applied (" + entry.reason +
                     "); the line is kept in '" + keptPath + "'");
    }
    return keptPath;
}

}  // namespace qel
