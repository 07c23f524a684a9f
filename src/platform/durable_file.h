// Files that must be whole on disk before anything relies on them: secrets, records of work in
// flight, documents the backend takes.
//
// Rules:
// - writeAll(fd, text) writes every byte (short writes and EINTR retried), then fdatasync()s;
//   it returns 0 or the errno of the first failure and leaves closing the file to the caller
//   (whose close() may still report a failed write-back).
// - replaceFileDurably(path, text, mode) writes "<path>.new" with its mode set on the file itself
//   (neither a umask nor an earlier file leaves it wider), syncs it, renames it over path and
//   syncs the folder: a reader finds the old file or the new one, never a part. It returns 0 or
//   the errno of the failure (the temporary file removed); each caller words its own failure.
// - syncFolderOf(path) makes a rename or removal in path's folder durable, as far as the file
//   system allows (a failure is not reported: the change itself was made).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace qel {

int writeAll(int fd, std::string_view text);
int replaceFileDurably(const std::string& path, std::string_view text, mode_t mode);
void syncFolderOf(const std::string& path);

}  // namespace qel
