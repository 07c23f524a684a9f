// The one translation of an errno: the system's words for it, and the component's error number
// for a failed file operation.
//
// Rules:
// - errnoText(error) is strerror's text, safe from any thread ("No such file or directory").
// - errnoNumber(error, path) is the number a file failure carries: 53 "File not found" for a
//   missing file in a folder that exists, 76 "Path not found" when a folder of the path is
//   missing or is not a folder, 70 "Permission denied" (EACCES, EPERM, EROFS, and EWOULDBLOCK:
//   another process holds the file's share lock), 75 "Path/File access error" for the rest.
//   Without a path a missing entry counts as a missing file.
#pragma once

#include <cstdint>
#include <string>

namespace qel {

std::string errnoText(int error);
int32_t errnoNumber(int error, const std::string& path = {});

}  // namespace qel
