// Files that must be whole on disk before anything relies on them: secrets, records of work in
// flight, configuration, documents the backend takes. Every writer of such a file goes through
// here; a caller words its own failure from the errno returned (errno_text.h).
//
// Rules:
// - writeAll(fd, text) writes every byte (short writes and EINTR retried), then fdatasync()s;
//   it returns 0 or the errno of the first failure and leaves closing the file to the caller
//   (whose close() may still report a failed write-back).
// - writeFileAtomically(path, text, mode) writes "<path>.new" with its mode set on the file
//   itself (neither a umask nor an earlier file leaves it wider), syncs it, renames it over path
//   and syncs the folder: a reader finds the old file or the new one, never a part, and after a
//   crash the new one is there once the call returned. It returns 0 or the errno of the failure
//   (the temporary file removed).
// - writeNewFileAtomically(path, text, mode) does the same for a file that must not be
//   replaced: the synced temporary ("<path>.new.<pid>.<n>", one per call, so that
//   threads racing for one name do not share it) is linked in under path, which fails with EEXIST when path is
//   there already (the existing file left as it was).
// - syncFileAndFolder(path) makes a file written by other means (appended to) and its entry in
//   the folder durable; 0 or the errno of the failure.
// - syncFolderOf(path) makes a rename or removal in path's folder durable, as far as the file
//   system allows (a failure is not reported: the change itself was made).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace qel {

int writeAll(int fd, std::string_view text);
int writeFileAtomically(const std::string& path, std::string_view text, mode_t mode = 0640);
int writeNewFileAtomically(const std::string& path, std::string_view text, mode_t mode = 0600);
int syncFileAndFolder(const std::string& path);
void syncFolderOf(const std::string& path);

}  // namespace qel
