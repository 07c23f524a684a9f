/*
 * Seals card numbers with libsodium's XChaCha20-Poly1305 secretbox under a 32-byte key, kept as
 * hex in a file created on first use, and opens or masks them again. A sealed value is "sealed:",
 * the last four digits, a colon, and the base64 of the nonce followed by the ciphertext and MAC.
 * Unsealed values pass through opening unchanged. Keys read from a file are cached per path under
 * a mutex until forgetCardKey. sealStoredCardNumbers rewrites the unsealed numbers already in
 * AUTHORIZATIONLOG.
 */
#include "payment/card_vault.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "lib/host/configuration.h"
#include "lib/sales.h"
#include "platform/files/durable_file.h"
#include "platform/files/errno_text.h"
#include "platform/failure.h"

namespace qel {

namespace {

constexpr const char* kSealedPrefix = "sealed:";
constexpr const char* kSource = "CCPayment.cardKey";

std::mutex keyMutex;
std::map<std::string, std::vector<unsigned char>> loadedKeys;

void initSodium() {
    // A function-local static runs sodium_init once per process, and every call still checks the
    // stored status.
    static const int status = sodium_init();
    if (status < 0) raiseFailure(errnum::Unspecified, "libsodium could not be initialised", kSource);
}

std::string toHex(const unsigned char* data, size_t size) {
    // sodium_bin2hex writes a terminating NUL, hence one spare byte, which pop_back drops again.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), data, size);
    hex.pop_back();
    return hex;
}

std::vector<unsigned char> loadKey(const std::string& path) {
    std::lock_guard lock(keyMutex);
    // Each caller gets its own copy of the key. A path read once is not read again until
    // forgetCardKey clears the cache.
    if (auto it = loadedKeys.find(path); it != loadedKeys.end()) return it->second;
    std::ifstream in(path);
    if (!in) raiseFailure(errnum::FileNotFound, "The card key file " + path + " cannot be read", kSource);
    std::string hex;
    in >> hex;
    std::vector<unsigned char> key(crypto_secretbox_xchacha20poly1305_KEYBYTES);
    size_t length = 0;
    // Only the first whitespace-delimited token is decoded, and it must give exactly the key size.
    if (sodium_hex2bin(key.data(), key.size(), hex.c_str(), hex.size(), nullptr, &length, nullptr) != 0 ||
        length != key.size())
        raiseFailure(errnum::InvalidCall, "The card key file " + path + " does not hold a 32-byte hex key",
                     kSource);
    loadedKeys[path] = key;
    return key;
}

}  // namespace

std::string cardKeyFilePath() {
    // A non-empty QEL_CARD_KEY_FILE wins; otherwise the path is card.key in the first
    // configuration instance's folder.
    if (const char* path = std::getenv("QEL_CARD_KEY_FILE"); path != nullptr && *path != '\0') return path;
    auto configuration = Sls_GetComponent<IConfiguration>(kConfigurationProgId);
    auto instances = configuration->GetInstances("Ondrel");
    if (instances.empty())
        raiseFailure(errnum::FileNotFound, "No configuration folder for the card key", kSource);
    return instances.front().ConfigFolder + "/card.key";
}

bool createCardKey(const std::string& path) {
    initSodium();
    unsigned char key[crypto_secretbox_xchacha20poly1305_KEYBYTES];
    randombytes_buf(key, sizeof key);
    std::string text = toHex(key, sizeof key) + "\n";
    sodium_memzero(key, sizeof key);
    // Whole or not at all, and never over a key another run made first.
    const int error = writeNewFileAtomically(path, text, 0600);
    sodium_memzero(text.data(), text.size());
    // EEXIST means a key file is already there: it is kept and false is returned, so callers may
    // call this before every use.
    if (error == EEXIST) return false;
    if (error != 0)
        raiseFailure(errnum::PathFileAccess, "Cannot create the card key file " + path + ": " + errnoText(error),
                     kSource);
    return true;
}

bool isSealedCardNumber(const std::string& stored) {
    return stored.rfind(kSealedPrefix, 0) == 0;
}

std::string sealCardNumber(const std::string& number) {
    // Empty and already sealed values come back unchanged, so sealing twice leaves the value as it
    // was.
    if (number.empty() || isSealedCardNumber(number)) return number;
    initSodium();
    const std::string path = cardKeyFilePath();
    // Makes sure a key exists before loading it; the false returned for an existing file is
    // ignored.
    createCardKey(path);
    const auto key = loadKey(path);
    std::vector<unsigned char> box(crypto_secretbox_xchacha20poly1305_NONCEBYTES +
                                   crypto_secretbox_xchacha20poly1305_MACBYTES + number.size());
    unsigned char* nonce = box.data();
    // A random nonce on each call, so the same number sealed twice gives different text.
    randombytes_buf(nonce, crypto_secretbox_xchacha20poly1305_NONCEBYTES);
    crypto_secretbox_xchacha20poly1305_easy(box.data() + crypto_secretbox_xchacha20poly1305_NONCEBYTES,
                                            reinterpret_cast<const unsigned char*>(number.data()),
                                            number.size(), nonce, key.data());
    std::string encoded(sodium_base64_encoded_len(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts a terminating NUL, so the string is cut back to the base64 text.
    encoded.resize(std::strlen(encoded.c_str()));
    // For example, 4111111111111111 becomes sealed:1111: followed by the base64. A number shorter
    // than four characters is kept whole.
    const std::string digits = number.size() >= 4 ? number.substr(number.size() - 4) : number;
    return kSealedPrefix + digits + ":" + encoded;
}

std::string openCardNumber(const std::string& stored) {
    if (!isSealedCardNumber(stored)) return stored;
    initSodium();
    const size_t colon = stored.find(':', std::strlen(kSealedPrefix));
    if (colon == std::string::npos)
        raiseFailure(errnum::InvalidCall, "A sealed card number is damaged", kSource);
    const std::string encoded = stored.substr(colon + 1);
    // Decoding never yields more bytes than the base64 text has characters, so this buffer is
    // large enough.
    std::vector<unsigned char> box(encoded.size());
    size_t length = 0;
    // At least a nonce and a MAC must be decoded, or the value is treated as damaged.
    if (sodium_base642bin(box.data(), box.size(), encoded.c_str(), encoded.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length < crypto_secretbox_xchacha20poly1305_NONCEBYTES + crypto_secretbox_xchacha20poly1305_MACBYTES)
        raiseFailure(errnum::InvalidCall, "A sealed card number is damaged", kSource);
    const auto key = loadKey(cardKeyFilePath());
    const size_t cipherLength = length - crypto_secretbox_xchacha20poly1305_NONCEBYTES;
    // The plain text is the ciphertext without its MAC.
    std::string plain(cipherLength - crypto_secretbox_xchacha20poly1305_MACBYTES, '\0');
    if (crypto_secretbox_xchacha20poly1305_open_easy(
            reinterpret_cast<unsigned char*>(plain.data()),
            box.data() + crypto_secretbox_xchacha20poly1305_NONCEBYTES, cipherLength, box.data(),
            key.data()) != 0)
        raiseFailure(errnum::InvalidCall,
                     "A sealed card number does not open with the card key " + cardKeyFilePath(), kSource);
    return plain;
}

std::string maskCardNumber(const std::string& storedOrPlain) {
    if (storedOrPlain.empty()) return {};
    std::string digits;
    if (isSealedCardNumber(storedOrPlain)) {
        const size_t start = std::strlen(kSealedPrefix);
        // For a sealed value, the digits are what sits between the prefix and the next colon.
        digits = storedOrPlain.substr(start, storedOrPlain.find(':', start) - start);
    } else {
        for (char c : storedOrPlain)
            if (c >= '0' && c <= '9') digits += c;
        // Separators are dropped and the last four digits kept: 4111-1111-1111-1234 masks as
        // ****1234.
        if (digits.size() > 4) digits = digits.substr(digits.size() - 4);
    }
    return "****" + digits;
}

int sealStoredCardNumbers(Connection& connection) {
    // Each distinct unsealed number is sealed once, and every row holding it is updated with that
    // one sealed text, all in one transaction. The count returned is of rows updated.
    Recordset rows = connection.query(
        "SELECT DISTINCT CUSTOMER_CC_NUMBER FROM AUTHORIZATIONLOG WHERE CUSTOMER_CC_NUMBER IS NOT NULL AND "
        "CUSTOMER_CC_NUMBER <> '' AND CUSTOMER_CC_NUMBER NOT LIKE 'sealed:%'");
    int sealed = 0;
    Transaction transaction(connection);
    for (; !rows.eof(); rows.moveNext()) {
        const std::string plain = rows.field("CUSTOMER_CC_NUMBER").toText();
        sealed += static_cast<int>(connection.execute(
            "UPDATE AUTHORIZATIONLOG SET CUSTOMER_CC_NUMBER = ? WHERE CUSTOMER_CC_NUMBER = ?",
            {sealCardNumber(plain), plain}));
    }
    transaction.commit();
    return sealed;
}

void prepareCardStore(Connection& connection) {
    createCardKey(cardKeyFilePath());
    sealStoredCardNumbers(connection);
}

void forgetCardKey() {
    std::lock_guard lock(keyMutex);
    // The next loadKey reads the key file again.
    loadedKeys.clear();
}

}  // namespace qel
