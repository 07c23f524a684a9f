/*
 * Finds export files left in the shop home's EDI staging folder, named by a BIS number with the
 * extension .edi or .xml. stagedExportFileOf tries the two extensions in order, so a .edi file is
 * returned before a .xml of the same number. stagedExportFiles scans the folder, keeps regular
 * files with an all-digit stem and a listed extension, and sorts them by number. File system
 * errors go into error codes and never raise.
 */
#include "cli/staged_exports.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "host/home.h"
#include "lib/shop_home.h"

namespace qel::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kExtensions[] = {".edi", ".xml"};

std::string stagingFolder() {
    return ShopHome::current().ediStagingFolder();
}

bool isNumber(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::optional<std::string> stagedExportFileOf(const std::string& bisid) {
    for (const char* extension : kExtensions) {
        const std::string staged = stagingFolder() + "/" + bisid + extension;
        std::error_code error;
        if (fs::is_regular_file(staged, error)) return staged;
    }
    return std::nullopt;
}

std::vector<StagedExport> stagedExportFiles() {
    std::vector<StagedExport> staged;
    std::error_code error;
    // A missing or unreadable folder sets the error and yields the end iterator, so the list comes
    // back empty.
    for (const auto& entry : fs::directory_iterator(stagingFolder(), error)) {
        const fs::path& path = entry.path();
        const std::string extension = path.extension().string();
        if (!entry.is_regular_file(error) || !isNumber(path.stem().string()) ||
            std::find(std::begin(kExtensions), std::end(kExtensions), extension) == std::end(kExtensions))
            continue;
        staged.push_back({path.stem().string(), path.string()});
    }
    std::sort(staged.begin(), staged.end(), [](const StagedExport& a, const StagedExport& b) {
        // Numeric order on the all-digit stems puts "9" before "10", which plain string order
        // would not.
        return std::stoll(a.bisid) < std::stoll(b.bisid);
    });
    return staged;
}

}  // namespace qel::cli
