/*
 * Finds the database password for command-line URLs, and writes and reads the shop's password
 * file. commandLineDatabaseUrl refuses a URL that already has a password and returns non-Postgres
 * URLs as they are. Otherwise it takes the first non-empty password from the named file,
 * PGPASSWORD or an unechoed terminal prompt. Each password it adds, and each one read back from
 * the file, is passed to registerSecret. Writer and reader share databasePasswordPath, so they
 * agree on the file's name.
 */
#include "host/database_secret.h"

#include <fcntl.h>
#include <termios.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "lib/error_handling.h"
#include "platform/db/connection_string.h"
#include "platform/files/durable_file.h"
#include "platform/files/errno_text.h"
#include "platform/secret_scrubber.h"

namespace qel {

namespace {

// Strips any run of trailing CR and LF, so "secret\r\n" from a file written on Windows gives
// "secret".
void dropLineEnd(std::string& text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
}

// One line read from the terminal with echo off.
std::string promptedPassword(const std::string& url) {
    std::cerr << "password for " << url << " (empty for none): " << std::flush;
    termios before{};
    // When standard input is not a terminal, tcgetattr fails: echo is left alone and nothing is
    // restored afterwards.
    const bool terminal = ::tcgetattr(STDIN_FILENO, &before) == 0;
    if (terminal) {
        termios silent = before;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::string password;
    std::getline(std::cin, password);
    // The saved settings come back whether or not getline read anything, so the terminal echoes
    // again even after end of input.
    if (terminal) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
    // The user's Enter was not echoed, so a newline is printed here to end the prompt line.
    std::cerr << "\n";
    dropLineEnd(password);
    return password;
}

}  // namespace

std::string commandLineDatabaseUrl(const std::string& url, const DatabasePasswordSources& sources) {
    // This is checked before the driver, so a password in a URL of any driver is refused.
    if (!passwordOf(url).empty())
        raiseFailure(errnum::InvalidCall, kPasswordInUrl);
    if (driverOf(url) != DbDriver::Postgres) return url;
    std::string password;
    if (!sources.passwordFile.empty()) {
        std::ifstream in(sources.passwordFile, std::ios::binary);
        if (!in)
            raiseFailure(errnum::InvalidCall,
                         "cannot read the password file " + sources.passwordFile + ": " + errnoText(errno));
        // Only the first line is read. An empty first line leaves the password empty, and the URL
        // comes back unchanged.
        std::getline(in, password);
        dropLineEnd(password);
    } else if (const char* environment = std::getenv("PGPASSWORD"); environment != nullptr && *environment) {
        password = environment;
    } else if (sources.mayPrompt && ::isatty(STDIN_FILENO) == 1) {
        password = promptedPassword(url);
    }
    // When no source gave a password, nothing is registered and the URL is returned as given.
    if (password.empty()) return url;
    registerSecret(password);
    return withPassword(url, password);
}

std::string databasePasswordPath(const std::string& configFolder) {
    return configFolder + "/database-password";
}

void writeDatabasePassword(const std::string& configFolder, const std::string& password) {
    const std::string path = databasePasswordPath(configFolder);
    if (const int error = writeFileAtomically(path, password, 0600))
        raiseFailure(errnum::PermissionDenied, "cannot write " + path + ": " + errnoText(error));
}

std::optional<std::string> readDatabasePassword(const std::string& configFolder) {
    std::ifstream in(databasePasswordPath(configFolder), std::ios::binary);
    if (!in) return std::nullopt;
    // Unlike the --password-file path, the whole file is read, not only its first line. An empty
    // file yields an empty password rather than nullopt.
    std::string password((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
    registerSecret(password);
    return password;
}

}  // namespace qel
