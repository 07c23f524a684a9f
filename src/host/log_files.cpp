#include "host/log_files.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "host/korvex_log.h"

namespace qel {
namespace {

// The number N of "qelorder.log.N" or "qelorder.log.N.gz"; nullopt for other names.
std::optional<int> rotationNumber(const std::string& name, const std::string& base) {
    if (name.rfind(base + ".", 0) != 0) return std::nullopt;
    std::string rest = name.substr(base.size() + 1);
    if (rest.size() > 3 && rest.compare(rest.size() - 3, 3, ".gz") == 0) rest.resize(rest.size() - 3);
    if (rest.empty() || rest.size() > 6 || !std::all_of(rest.begin(), rest.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        }))
        return std::nullopt;
    return std::stoi(rest);
}

void readGzipLines(const std::string& path, const std::function<void(std::string&)>& line) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) return;
    gzbuffer(file, 1 << 17);
    std::string current;
    static constexpr int kBuffer = 1 << 16;
    std::string buffer(kBuffer, '\0');
    for (int read; (read = gzread(file, buffer.data(), kBuffer)) > 0;) {
        for (int start = 0; start < read;) {
            const void* found = std::memchr(buffer.data() + start, '\n', static_cast<size_t>(read - start));
            if (found == nullptr) {
                current.append(buffer, static_cast<size_t>(start), static_cast<size_t>(read - start));
                break;
            }
            const int end = static_cast<int>(static_cast<const char*>(found) - buffer.data());
            current.append(buffer, static_cast<size_t>(start), static_cast<size_t>(end - start));
            line(current);
            current.clear();
            start = end + 1;
        }
    }
    if (!current.empty()) line(current);
    gzclose(file);
}

}  // namespace

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> logFiles() {
    const std::filesystem::path current(logFilePath());
    const std::string base = current.filename().string();
    std::vector<std::pair<int, std::string>> rotated;
    std::error_code ignored;
    for (const auto& item : std::filesystem::directory_iterator(current.parent_path(), ignored)) {
        if (const auto number = rotationNumber(item.path().filename().string(), base))
            rotated.emplace_back(*number, item.path().string());
    }
    std::sort(rotated.begin(), rotated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> files;
    for (auto& [number, path] : rotated) files.push_back(std::move(path));
    files.push_back(current.string());
    return files;
}

void forEachLineOf(const std::string& path, const std::function<void(std::string&)>& line) {
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0) {
        readGzipLines(path, line);
        return;
    }
    std::ifstream in(path, std::ios::binary);
    for (std::string text; std::getline(in, text);) line(text);
}

std::string firstLineOf(const std::string& path) {
    std::string line;
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0) {
        gzFile file = gzopen(path.c_str(), "rb");
        if (!file) return line;
        char buffer[4096];
        while (gzgets(file, buffer, sizeof buffer) != nullptr) {
            line += buffer;
            if (!line.empty() && line.back() == '\n') break;
        }
        gzclose(file);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }
    std::ifstream in(path, std::ios::binary);
    std::getline(in, line);
    return line;
}

void forEachLogLine(const std::function<void(std::string&)>& line) {
    for (const std::string& path : logFiles()) forEachLineOf(path, line);
}

}  // namespace qel
