#include "host/log_order_index.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "host/korvex_log.h"
#include "host/log_files.h"
#include "platform/failure.h"
#include "platform/files/errno_text.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kComplete = "complete";
constexpr const char* kBuildLock = "build.lock";
constexpr size_t kLongestKey = 64;
// The build writes what it gathered once it holds this many bytes.
constexpr size_t kBuildBuffer = size_t{64} << 20;

bool isWordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

// "2026-12-13 10:00:00" -> "2026-12"; entries without a readable time go to "0000-00".
std::string monthOf(std::string_view time) {
    const bool dated = time.size() >= 7 && time[4] == '-' &&
                       std::all_of(time.begin(), time.begin() + 4, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
                       std::isdigit(static_cast<unsigned char>(time[5])) && std::isdigit(static_cast<unsigned char>(time[6]));
    return dated ? std::string(time.substr(0, 7)) : "0000-00";
}

bool isMonthFolder(const std::string& name) {
    return name.size() == 7 && monthOf(name) == name;
}

// The month folders of the index, oldest first.
std::vector<std::string> monthFolders(const fs::path& folder) {
    std::vector<std::string> months;
    std::error_code ignored;
    for (const auto& item : fs::directory_iterator(folder, ignored)) {
        const std::string name = item.path().filename().string();
        if (isMonthFolder(name)) months.push_back(name);
    }
    std::sort(months.begin(), months.end());
    return months;
}

void addWords(std::string_view text, std::vector<std::string>& keys) {
    for (size_t at = 0; at < text.size();) {
        if (!isWordCharacter(text[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < text.size() && isWordCharacter(text[end])) ++end;
        const std::string_view word = text.substr(at, end - at);
        if (indexedOrderId(word) && std::find(keys.begin(), keys.end(), word) == keys.end())
            keys.emplace_back(word);
        at = end;
    }
}

FileDescriptor openFolder(const fs::path& folder) {
    return FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool writeWhole(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// Appends `data` to one key's file of a month, making the month's folder when it is new (and
// then dropping the months the log no longer holds). False with errno set when it fails.
bool appendToKey(const fs::path& folder, const std::string& month, const std::string& key, std::string_view data);

// The month of the first entry of the oldest log file ("" when the log is empty).
std::string oldestLoggedMonth() {
    for (const std::string& path : logFiles()) {
        const auto entry = nlohmann::json::parse(firstLineOf(path), nullptr, false);
        if (!entry.is_discarded() && entry.is_object()) return monthOf(entry.value("time", ""));
    }
    return "";
}

// Drops the months older than the oldest entry the log still holds.
void dropMonthsTheLogLost(const fs::path& folder) {
    const std::string oldest = oldestLoggedMonth();
    if (oldest.empty() || oldest == "0000-00") return;
    for (const std::string& month : monthFolders(folder)) {
        if (month >= oldest) break;
        std::error_code ignored;
        fs::remove_all(folder / month, ignored);
    }
}

bool appendToKey(const fs::path& folder, const std::string& month, const std::string& key, std::string_view data) {
    const fs::path path = folder / month / key;
    for (int attempt = 0; attempt < 2; ++attempt) {
        FileDescriptor file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
        if (file.get() >= 0) return writeWhole(file.get(), data);
        if (errno != ENOENT || attempt > 0) return false;
        if (::mkdir((folder / month).c_str(), 0755) == 0)
            dropMonthsTheLogLost(folder);
        else if (errno != EEXIST)
            return false;
    }
    return false;
}

// Files entry lines in bulk for the build: gathered per key, written when the buffer is full.
class BulkFiler {
public:
    explicit BulkFiler(fs::path folder) : folder_(std::move(folder)) {}

    void add(const std::string& line) {
        const auto entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_discarded() || !entry.is_object()) return;
        const auto field = [&](const char* name) {
            const auto found = entry.find(name);
            return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
        };
        const std::vector<std::string> keys = orderIndexKeys(field("order"), field("source"), field("text"));
        if (keys.empty()) return;
        const std::string month = monthOf(field("time"));
        for (const std::string& key : keys) {
            std::string& pending = pending_[month + "/" + key];
            pending += line;
            pending += '\n';
            gathered_ += line.size() + 1;
        }
        if (gathered_ >= kBuildBuffer) flush();
    }

    void flush() {
        for (const auto& [name, data] : pending_) {
            const size_t slash = name.find('/');
            if (!appendToKey(folder_, name.substr(0, slash), name.substr(slash + 1), data))
                raiseFailure(errnoNumber(errno), "Cannot write the log's order index " +
                                                     (folder_ / name).string() + ": " + errnoText(errno));
        }
        pending_.clear();
        gathered_ = 0;
    }

private:
    fs::path folder_;
    std::map<std::string, std::string> pending_;
    size_t gathered_ = 0;
};

// Reads the whole lines of an open file from `offset` on, moving the offset past them; with
// `toTheEnd` a last line without its line feed counts too.
void readLinesFrom(int fd, uint64_t& offset, bool toTheEnd, BulkFiler& filer) {
    std::string buffer(1 << 20, '\0');
    std::string pending;
    for (;;) {
        const ssize_t read = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset + pending.size()));
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) break;
        pending.append(buffer, 0, static_cast<size_t>(read));
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
            filer.add(pending.substr(start, end - start));
        offset += start;
        pending.erase(0, start);
    }
    if (toTheEnd && !pending.empty()) {
        filer.add(pending);
        offset += pending.size();
    }
}

void buildOrderIndex(const fs::path& folder) {
    fs::create_directories(folder);
    const FileDescriptor building(::open((folder / kBuildLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (building.get() < 0 || ::flock(building.get(), LOCK_EX) != 0)
        raiseFailure(errnoNumber(errno), "Cannot lock the log's order index " + folder.string() + ": " + errnoText(errno));
    if (fs::exists(folder / kComplete)) return;  // another process built it meanwhile
    const FileDescriptor lock = openFolder(folder);
    if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0)
        raiseFailure(errnoNumber(errno), "Cannot lock the log's order index " + folder.string() + ": " + errnoText(errno));
    // What an earlier, incomplete index holds is filed again from the log.
    for (const std::string& month : monthFolders(folder)) fs::remove_all(folder / month);
    ::flock(lock.get(), LOCK_UN);

    BulkFiler filer(folder);
    std::vector<std::string> files = logFiles();
    const std::string current = files.back();
    files.pop_back();
    for (const std::string& path : files) forEachLineOf(path, [&](std::string& line) { filer.add(line); });
    // The current file is read while writers append to it (they file nothing while the index is
    // incomplete); with the lock held, the build reads what they appended meanwhile and marks the
    // index complete, so that every entry after that is filed by its writer.
    const FileDescriptor log(::open(current.c_str(), O_RDONLY | O_CLOEXEC));
    uint64_t offset = 0;
    if (log.get() >= 0) readLinesFrom(log.get(), offset, false, filer);
    filer.flush();
    if (::flock(lock.get(), LOCK_EX) != 0)
        raiseFailure(errnoNumber(errno), "Cannot lock the log's order index " + folder.string() + ": " + errnoText(errno));
    if (log.get() >= 0) readLinesFrom(log.get(), offset, true, filer);
    struct stat opened {}, named {};
    const bool rotated = ::stat(current.c_str(), &named) == 0 &&
                         (log.get() < 0 || (::fstat(log.get(), &opened) == 0 && opened.st_ino != named.st_ino));
    if (rotated) {
        // Rotated during the build: the new file under the log's name is read too.
        const FileDescriptor renewed(::open(current.c_str(), O_RDONLY | O_CLOEXEC));
        uint64_t start = 0;
        if (renewed.get() >= 0) readLinesFrom(renewed.get(), start, true, filer);
    }
    filer.flush();
    const FileDescriptor marker(::open((folder / kComplete).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (marker.get() < 0)
        raiseFailure(errnoNumber(errno), "Cannot write the log's order index " + folder.string() + ": " + errnoText(errno));
}

}  // namespace

bool indexedOrderId(std::string_view id) {
    if (id.size() < 2 || id.size() > kLongestKey) return false;
    if (!std::all_of(id.begin(), id.end(), isWordCharacter)) return false;
    const bool letter = std::any_of(id.begin(), id.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    const bool digit = std::any_of(id.begin(), id.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    const bool hexNumber = id.size() > 2 && id[0] == '0' && (id[1] == 'x' || id[1] == 'X') &&
                           std::all_of(id.begin() + 2, id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    return letter && digit && !hexNumber;
}

std::vector<std::string> orderIndexKeys(const std::string& order, const std::string& source, const std::string& text) {
    std::vector<std::string> keys;
    if (indexedOrderId(order)) keys.push_back(order);
    addWords(source, keys);
    addWords(text, keys);
    return keys;
}

std::string orderIndexFolder() {
    return (fs::path(logFilePath()).parent_path() / "orders").string();
}

OrderIndexWriting::OrderIndexWriting() {
    const fs::path folder = orderIndexFolder();
    folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0 && errno == ENOENT) {
        std::error_code ignored;
        fs::create_directories(folder, ignored);
        folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (folder_ < 0) return;  // the log's own write says what is wrong with the folder
    if (::flock(folder_, LOCK_SH) != 0) return;
    complete_ = ::faccessat(folder_, kComplete, F_OK, 0) == 0;
}

OrderIndexWriting::~OrderIndexWriting() {
    if (folder_ >= 0) ::close(folder_);  // and with it the lock
}

void OrderIndexWriting::add(const std::string& line, const std::string& time, const std::vector<std::string>& keys) {
    if (!complete_) return;
    const fs::path folder = orderIndexFolder();
    const std::string month = monthOf(time);
    for (const std::string& key : keys) {
        if (appendToKey(folder, month, key, line)) continue;
        const int cause = errno;
        // An index without this entry must not pass for complete: the next reader builds it anew.
        complete_ = false;
        if (::unlinkat(folder_, kComplete, 0) != 0 && errno != ENOENT)
            raiseFailure(errnoNumber(cause), "Cannot write the log's order index " + (folder / month / key).string() +
                                                 ": " + errnoText(cause));
        return;
    }
}

bool ensureOrderIndex() {
    const fs::path folder = orderIndexFolder();
    std::error_code unknown;
    if (fs::exists(folder / kComplete, unknown)) return true;
    return runGuarded([&] { buildOrderIndex(folder); }, [](const ErrorState&) {});
}

std::optional<std::vector<std::string>> indexedLogLines(const std::string& orderId) {
    if (!indexedOrderId(orderId)) return std::nullopt;
    std::vector<std::string> lines;
    std::error_code ignored;
    if (!fs::exists(fs::path(logFilePath()).parent_path(), ignored)) return lines;  // nothing logged yet
    if (!ensureOrderIndex()) return std::nullopt;
    const fs::path folder = orderIndexFolder();
    for (const std::string& month : monthFolders(folder))
        forEachLineOf((folder / month / orderId).string(), [&](std::string& line) { lines.push_back(std::move(line)); });
    return lines;
}

}  // namespace qel
