#include "confirmation/rejected_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "lib/error_handling.h"
#include "platform/files/durable_file.h"
#include "platform/failure.h"
#include "platform/files/text_file.h"

namespace qel {

namespace {

constexpr size_t kLoggedPerFile = 1000;
// An earlier .rejected file larger than this is not read for lines it already holds.
constexpr uintmax_t kComparedSize = uintmax_t{64} << 20;

struct Kept {
    size_t line;
    std::string text;
    const std::string* reason;
};

// The lines a .rejected file holds already (CR LF ended, as written here).
std::unordered_set<std::string> linesHeldIn(const std::string& path) {
    std::unordered_set<std::string> held;
    std::error_code missing;
    const uintmax_t size = std::filesystem::file_size(path, missing);
    if (missing || size == 0 || size > kComparedSize) return held;
    TextFileReader reader(path);
    const std::string text = reader.readAll();
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find("\r\n", from);
        if (end == std::string::npos) end = text.size();
        held.emplace(text.substr(from, end - from));
        from = end + 2;
    }
    return held;
}

// The kept lines reach the disk before the confirmation file they come from is removed.
void flushToDisk(const std::string& path) {
    if (const int error = syncFileAndFolder(path))
        raiseFailure(errnum::PathFileAccess, "Path/File access error: " + path +
                                                 " cannot be written to the disk (errno " +
                                                 std::to_string(error) + ")");
}

}  // namespace

KeptRejections keepRejectedLines(const ConfirmationMap& confirmations,
                                 const std::vector<RejectedConfirmation>& rejected,
                                 const std::string& localPath, const std::string& sourcePath) {
    if (rejected.empty() && confirmations.rejectedCount() == 0) return {};
    std::vector<Kept> kept;
    kept.reserve(rejected.size() + confirmations.rejectedCount());
    for (size_t r = 0; r < confirmations.rejectedCount(); ++r) {
        ConfirmationSource source = confirmations.rejectedSource(r);
        kept.push_back({source.line, std::move(source.text), &confirmations.rejectedReason(r)});
    }
    for (const RejectedConfirmation& entry : rejected) {
        ConfirmationSource source = confirmations.source(entry.index);
        kept.push_back({source.line, std::move(source.text), &entry.reason});
    }
    // In the order of the file; a line the parser kept no place of (0) comes last.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        return (a.line == 0 ? SIZE_MAX : a.line) < (b.line == 0 ? SIZE_MAX : b.line);
    });

    const std::string keptPath = localPath + ".rejected";
    const bool existed = std::filesystem::exists(keptPath);
    const std::unordered_set<std::string> held =
        existed ? linesHeldIn(keptPath) : std::unordered_set<std::string>{};
    TextWriter writer = existed ? TextWriter::append(keptPath) : TextWriter::create(keptPath);
    for (const Kept& line : kept) {
        if (!held.contains(line.text)) writer.writeLine(line.text);
    }
    writer.close();
    flushToDisk(keptPath);

    for (size_t k = 0; k < kept.size() && k < kLoggedPerFile; ++k) {
        // The line is unknown when the parser kept no offset (an XML document it converted, e.g. UTF-16).
        const size_t line = kept[k].line;
        LogError("WebOrderConfirmation.UpdateDatabase",
                 (line != 0 ? "Line " + std::to_string(line) : std::string("A line")) +
                     " of the confirmation file '" + sourcePath + "' is not applied (" + *kept[k].reason +
                     "); the line is kept in '" + keptPath + "'");
    }
    if (kept.size() > kLoggedPerFile) {
        LogError("WebOrderConfirmation.UpdateDatabase",
                 std::to_string(kept.size() - kLoggedPerFile) + " more lines of the confirmation file '" +
                     sourcePath + "' are not applied; they are kept in '" + keptPath + "'");
    }
    return {kept.size(), keptPath};
}

}  // namespace qel
