/*
 * Keeps access tokens in a text file, one line per token, without storing the token itself. add
 * draws 24 random bytes, returns "qel_" plus their hex, and saves only a SHA-256 hex digest with a
 * short id, the scope, an optional partner and the UTC date. read parses the whole file and skips
 * malformed lines; write replaces the whole file with mode 0600, so add and remove each read the
 * file, change the list and write it back. find hashes the presented text and compares the digest
 * with every stored one.
 */
#include "requisition/access_tokens.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "lib/host/configuration.h"
#include "lib/sales.h"
#include "platform/process/clock.h"
#include "platform/files/durable_file.h"
#include "platform/files/errno_text.h"
#include "platform/failure.h"

namespace qel {
namespace {

constexpr const char* kSource = "QelOrderProcess.AccessTokens";

std::string hexOf(const unsigned char* bytes, size_t size) {
    // sodium_bin2hex writes a terminating NUL, hence the extra byte that pop_back removes.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

std::string hashOf(const std::string& token) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
    return hexOf(digest, sizeof digest);
}

std::string today() {
    return systemTimeText("%Y-%m-%d", TimeZoneOf::Utc);
}

void needSodium() {
    // sodium_init must run before randombytes_buf and the hashing calls, and a negative result
    // means it failed.
    if (sodium_init() < 0) raiseFailure(errnum::Internal, "libsodium cannot start", kSource);
}

}  // namespace

std::string scopeName(TokenScope scope) {
    switch (scope) {
        case TokenScope::Requisition: return "requisition";
        case TokenScope::Checkout: return "checkout";
        case TokenScope::Operator: return "operator";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

std::optional<TokenScope> scopeNamed(const std::string& name) {
    for (const TokenScope scope : {TokenScope::Requisition, TokenScope::Checkout, TokenScope::Operator})
        if (scopeName(scope) == name) return scope;
    return std::nullopt;
}

std::string homeConfigFile(const std::string& name) {
    auto configuration = Sls_GetComponent<IConfiguration>(kConfigurationProgId);
    const auto instances = configuration->GetInstances("Ondrel");
    // Only the first configuration instance is used.
    if (instances.empty()) raiseFailure(errnum::FileNotFound, "No configuration folder for " + name, kSource);
    return instances.front().ConfigFolder + "/" + name;
}

void replaceFileContents(const std::string& path, const std::string& text, unsigned mode) {
    if (const int error = writeFileAtomically(path, text, static_cast<mode_t>(mode)))
        raiseFailure(errnum::PathFileAccess, "cannot write " + path + ": " + errnoText(error), kSource);
}

AccessTokens::AccessTokens(std::string file) : file_(std::move(file)) {}

std::string AccessTokens::defaultFile() {
    return homeConfigFile("access-tokens");
}

std::vector<AccessTokens::Entry> AccessTokens::read() const {
    std::vector<Entry> entries;
    // A missing or unreadable file yields no lines and so no entries.
    std::ifstream in(file_);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Entry entry;
        std::string scope, partner;
        // The fields are blank-separated: id, hash, scope name, partner or "-", and creation date;
        // short lines and unknown scopes are dropped.
        if (!(fields >> entry.token.id >> entry.hash >> scope >> partner >> entry.token.created)) continue;
        const auto named = scopeNamed(scope);
        if (!named) continue;
        entry.token.scope = *named;
        if (partner != "-") {
            try {
                // A partner that std::stoi cannot read drops the whole line.
                entry.token.partner = std::stoi(partner);
            } catch (const std::exception&) {
                continue;
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

void AccessTokens::write(const std::vector<Entry>& entries) const {
    std::string text;
    for (const Entry& entry : entries)
        text += entry.token.id + " " + entry.hash + " " + scopeName(entry.token.scope) + " " +
                (entry.token.partner ? std::to_string(*entry.token.partner) : "-") + " " +
                entry.token.created + "\n";
    replaceFileContents(file_, text, 0600);
}

std::string AccessTokens::add(TokenScope scope, std::optional<int32_t> partner) {
    needSodium();
    if (scope == TokenScope::Requisition && !partner)
        raiseFailure(errnum::InvalidCall, "a requisition token needs the business partner it speaks for",
                     kSource);
    unsigned char secret[24];
    randombytes_buf(secret, sizeof secret);
    const std::string token = "qel_" + hexOf(secret, sizeof secret);
    sodium_memzero(secret, sizeof secret);
    std::vector<Entry> entries = read();
    Entry entry;
    // The id is the first eight hex characters after "qel_", so it can be seen in the token itself
    // while showing only 4 of the 24 secret bytes.
    entry.token = {token.substr(4, 8), scope, partner, today()};
    entry.hash = hashOf(token);
    entries.push_back(entry);
    write(entries);
    return token;
}

std::vector<AccessToken> AccessTokens::list() const {
    std::vector<AccessToken> tokens;
    for (const Entry& entry : read()) tokens.push_back(entry.token);
    return tokens;
}

bool AccessTokens::remove(const std::string& id) {
    std::vector<Entry> entries = read();
    const size_t before = entries.size();
    // Every entry with this id is removed, duplicates included; the file is rewritten only when
    // something was removed.
    std::erase_if(entries, [&](const Entry& entry) { return entry.token.id == id; });
    if (entries.size() == before) return false;
    write(entries);
    return true;
}

std::optional<Caller> AccessTokens::find(const std::string& presented) const {
    needSodium();
    const std::string hash = hashOf(presented);
    std::optional<Caller> found;
    // Every entry is compared, so the time taken does not tell where a match was.
    for (const Entry& entry : read()) {
        if (entry.hash.size() == hash.size() && sodium_memcmp(entry.hash.data(), hash.data(), hash.size()) == 0)
            found = Caller{false, entry.token.scope, entry.token.partner, entry.token.id};
    }
    return found;
}

}  // namespace qel
