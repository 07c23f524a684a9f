#include "platform/secret_text.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qel {

void wipeText(std::string& text) {
    // The whole buffer, terminating zero included; a short string lives inside the object itself.
    ::explicit_bzero(text.data(), text.capacity() + 1);
    text.clear();
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        wipeText(text_);
        // A moved string hands over its heap buffer; a short one is copied and wiped below.
        text_ = std::move(other.text_);
        wipeText(other.text_);
    }
    return *this;
}

bool readSecretFile(const std::string& path, SecretText& into) {
    wipeText(into.text());
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = errno == 0 ? EINVAL : errno;
        ::close(fd);
        errno = error;
        return false;
    }
    // The size is known: one buffer, never grown, so no copy is left behind by a reallocation.
    std::string& text = into.text();
    text.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    const int error = errno;
    ::close(fd);
    text.resize(done);
    if (done == 0 && info.st_size > 0) {
        errno = error;
        return false;
    }
    return true;
}

}  // namespace qel
