#include "shopapi/idempotent_calls.h"

#include <sodium.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "lib/sales.h"
#include "platform/process/clock.h"
#include "platform/db/connection.h"
#include "requisition/access_tokens.h"
#include "requisition/requisition_server.h"

namespace qel {
namespace {

// The key of the request fingerprints: 32 random bytes, hex, in <config>/idempotency.key (0600),
// made on first use. Keyed, because a form's fingerprint covers its card number: without the
// key nobody can test guesses of the number against a stored fingerprint.
std::string fingerprintKey() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const std::string path = homeConfigFile("idempotency.key");
    std::ifstream in(path);
    std::string hex;
    if (in >> hex && hex.size() == crypto_generichash_KEYBYTES * 2) return hex;
    unsigned char bytes[crypto_generichash_KEYBYTES];
    randombytes_buf(bytes, sizeof bytes);
    char text[crypto_generichash_KEYBYTES * 2 + 1];
    sodium_bin2hex(text, sizeof text, bytes, sizeof bytes);
    sodium_memzero(bytes, sizeof bytes);
    replaceFileContents(path, std::string(text) + "\n", 0600);
    return text;
}

std::string requestHash(const HttpCall& request) {
    const std::string hexKey = fingerprintKey();
    unsigned char key[crypto_generichash_KEYBYTES];
    sodium_hex2bin(key, sizeof key, hexKey.data(), hexKey.size(), nullptr, nullptr, nullptr);
    crypto_generichash_state state;
    crypto_generichash_init(&state, key, sizeof key, crypto_generichash_BYTES);
    sodium_memzero(key, sizeof key);
    for (const std::string* part : {&request.method, &request.path, &request.body}) {
        const uint64_t size = part->size();
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&size), sizeof size);
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(part->data()), part->size());
    }
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash_final(&state, digest, sizeof digest);
    char hex[crypto_generichash_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

bool validKey(const std::string& key) {
    if (key.empty() || key.size() > 200) return false;
    for (const char c : key)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

std::string storedAnswer(const HttpAnswer& answer) {
    return nlohmann::json{{"status", answer.status}, {"body", answer.body}, {"type", answer.contentType}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

HttpAnswer answerOnce(const HttpCall& request, const std::string& caller, const std::function<HttpAnswer()>& call) {
    const std::string& key = request.idempotencyKey;
    if (key.empty()) return call();
    if (!validKey(key)) return errorAnswer(400, "the Idempotency-Key must be 1 to 200 printable ASCII characters");
    const std::string hash = requestHash(request);
    Connection connection;
    connection.open(Sls_ConnectionString());
    const int64_t claimed = connection.execute(
        "INSERT INTO IDEMPOTENTCALL (CALLER, IDEMKEY, REQUESTHASH, STATUS, CREATEDUTC) VALUES (?, ?, ?, 0, ?) "
        "ON CONFLICT (CALLER, IDEMKEY) DO NOTHING",
        {caller, key, hash, systemTimeText("%Y-%m-%d %H:%M:%S", TimeZoneOf::Utc)});
    if (claimed == 0) {
        Recordset first = connection.query(
            "SELECT REQUESTHASH, STATUS, ANSWER FROM IDEMPOTENTCALL WHERE CALLER = ? AND IDEMKEY = ?", {caller, key});
        if (first.isEmpty()) return errorAnswer(409, "the request with this Idempotency-Key is still being answered");
        if (first.field("REQUESTHASH").toText() != hash)
            return errorAnswer(422, "this Idempotency-Key was sent before with another request; use a new key");
        if (first.field("STATUS").toInt32() == 0)
            return errorAnswer(409, "the request with this Idempotency-Key is still being answered; ask again later");
        const auto stored = nlohmann::json::parse(textOrEmpty(first.field("ANSWER")), nullptr, false);
        HttpAnswer answer{stored.value("status", 500), stored.value("body", std::string()),
                          stored.value("type", std::string("application/json")), {}};
        answer.headers.emplace_back("Idempotent-Replayed", "true");
        return answer;
    }
    HttpAnswer answer;
    try {
        answer = call();
    } catch (...) {
        // The call failed before it was answered: the key is free again for a retry.
        connection.execute("DELETE FROM IDEMPOTENTCALL WHERE CALLER = ? AND IDEMKEY = ?", {caller, key});
        throw;
    }
    if (answer.status >= 500) {
        // The shop failed, not the request: the same key may be sent again.
        connection.execute("DELETE FROM IDEMPOTENTCALL WHERE CALLER = ? AND IDEMKEY = ?", {caller, key});
        return answer;
    }
    connection.execute("UPDATE IDEMPOTENTCALL SET STATUS = ?, ANSWER = ? WHERE CALLER = ? AND IDEMKEY = ?",
                       {answer.status, storedAnswer(answer), caller, key});
    return answer;
}

}  // namespace qel
