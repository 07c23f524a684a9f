/*
 * Turns an errno into the system's text and into the component's file failure number; for ENOENT
 * it looks at the path's folder to tell a missing file from a missing folder.
 */
#include "platform/files/errno_text.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/failure.h"

namespace qel {

std::string errnoText(int error) {
    char buffer[256];
    // The GNU strerror_r answers a pointer to the text, in the buffer or a static one.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    // The "error N" fallback is used only when strerror_r gives back no pointer at all.
    return text != nullptr ? std::string(text) : "error " + std::to_string(error);
}

int32_t errnoNumber(int error, const std::string& path) {
    switch (error) {
        case ENOENT: {
            std::error_code ignored;
            const auto parent = std::filesystem::path(path).parent_path();
            // A failed existence check, with its error code ignored, counts as a missing folder;
            // an empty parent, as for a bare name or "", makes ENOENT a missing file.
            const bool folderMissing = !parent.empty() && !std::filesystem::exists(parent, ignored);
            return folderMissing ? errnum::PathNotFound : errnum::FileNotFound;
        }
        case ENOTDIR:
            return errnum::PathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EWOULDBLOCK:
            return errnum::PermissionDenied;
        default:
            return errnum::PathFileAccess;
    }
}

}  // namespace qel
