#include "host/korvex_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "host/home.h"
#include "host/log_files.h"
#include "host/log_order_index.h"
#include "lib/error_handling.h"
#include "lib/log_order.h"
#include "platform/process/clock.h"
#include "platform/files/errno_text.h"
#include "platform/process/progress.h"
#include "platform/secret_scrubber.h"
#include "platform/terminal_text.h"
#include "lib/shop_home.h"

namespace qel {
namespace {

void appendLine(const std::string& path, const std::string& line) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (file.get() < 0) {
        raiseFailure(errnum::PermissionDenied, "Cannot open the log " + path + ": " + errnoText(errno));
    }
    const ssize_t written = ::write(file.get(), line.data(), line.size());
    if (written != static_cast<ssize_t>(line.size())) {
        raiseFailure(errnum::PermissionDenied, "Cannot write the log " + path + ": " + errnoText(errno));
    }
}

const char* severityName(int16_t severity) {
    switch (severity) {
        case 0:
            return "ERROR";
        case 1:
            return "WARNING";
        case 2:
            return "INFO";
        default:
            return "SEVERITY?";
    }
}

}  // namespace

// The error texts begin with and hold CR LF; on a terminal each piece gets a line of its own.
std::string readableLogEntry(const std::string& time, int16_t severity, const std::string& source,
                             const std::string& text) {
    std::string body = replaceAll(text, "\r\n", "\n");
    const size_t first = body.find_first_not_of("\n ");
    body = first == std::string::npos ? std::string()
                                      : body.substr(first, body.find_last_not_of("\n ") + 1 - first);
    // Each line made safe for the terminal on its own: stored data may hold control characters.
    std::string shown = time + " " + severityName(severity) + " " + terminalSafe(source) + ": ";
    for (size_t start = 0; start <= body.size();) {
        const size_t end = std::min(body.find('\n', start), body.size());
        shown +=
            (start == 0 ? "" : "\n    ") + terminalSafe(std::string_view(body).substr(start, end - start));
        start = end + 1;
    }
    return shown + "\n";
}

namespace {
std::atomic<uint64_t> gEntriesWritten{0};
}  // namespace

uint64_t logEntriesWritten() {
    return gEntriesWritten.load();
}

std::string logFilePath() {
    return ShopHome::current().logFile();
}

Variant KorvexLog::WriteEntry(const std::string& source, const std::string& text, int16_t severity) {
    runGuarded(
        [&] {
            const DateTime local = now();
            const std::string time = local.iso();
            const std::string zone = utcOffsetAt(local);
            // Whatever the caller passed, no password or card number reaches the log or stderr.
            const std::string cleanSource = scrubSecrets(source);
            const std::string cleanText = scrubSecrets(text);
            nlohmann::json entry = {{"time", time},
                                    {"zone", zone},
                                    {"severity", severity},
                                    {"source", cleanSource},
                                    {"text", cleanText}};
            // The order being worked on, so that filters find entries whose text does not name it.
            if (const std::string& order = currentLogOrder(); !order.empty()) entry["order"] = order;
            // Texts from files of the single-byte code page need not be UTF-8: replace, never fail.
            const std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
            // Filed by order as it is written, so that an order's entries are found without
            // reading the log.
            OrderIndexWriting indexing;
            appendLine(logFilePath(), line);
            indexing.add(line, time, orderIndexKeys(currentLogOrder(), cleanSource, cleanText));
            ++gEntriesWritten;
            if (logEcho()) {
                clearProgressLine();
                std::cerr << readableLogEntry(time + " " + zone, severity, cleanSource, cleanText)
                          << std::flush;
            }
        },
        [](const ErrorState& failure) {
            RaiseErrorFull(failure.Number, failure.Source,
                           FormatErrorText(failure.Description, failure.Number, "Korvex.Log.WriteEntry"),
                           failure.HelpFile, failure.HelpContext);
        });
    return Variant(true);
}

}  // namespace qel
