// Card numbers at rest: AUTHORIZATIONLOG keeps them sealed (libsodium secretbox, XChaCha20-
// Poly1305) with the shop's card key, because re-authorisations must send them again.
//
// Rules:
// - The key is 32 random bytes, hex in a file of mode 0600: QEL_CARD_KEY_FILE, or "card.key" in
//   the configuration folder. `qelorder init` creates it; sealing creates it when it is missing.
//   Opening a sealed number without the key fails; the key is never created then.
// - A sealed value reads "sealed:" + last four digits + ":" + base64 (nonce, then ciphertext).
//   Opening a value that is not sealed returns it unchanged (numbers stored before sealing).
// - Nothing here logs or puts a card number into a failure text.
#pragma once

#include <string>

#include "platform/db/connection.h"

namespace qel {

// The key file's path.
std::string cardKeyFilePath();
// Creates the key file when it is missing (mode 0600, never overwritten); true when it created it.
bool createCardKey(const std::string& path);

std::string sealCardNumber(const std::string& number);
std::string openCardNumber(const std::string& stored);
bool isSealedCardNumber(const std::string& stored);

// The last four digits behind "****" ("****1111"); "" for an empty value. Works on plain and
// sealed values alike, without the key.
std::string maskCardNumber(const std::string& storedOrPlain);

// Seals every plain card number in AUTHORIZATIONLOG (rows written before sealing, sample data);
// returns how many it sealed.
int sealStoredCardNumbers(Connection& connection);

// What `qelorder init` does for card numbers: creates the key file when missing, then seals
// the plain numbers stored so far.
void prepareCardStore(Connection& connection);

// Forgets the loaded key (tests that change QEL_CARD_KEY_FILE or the home).
void forgetCardKey();

}  // namespace qel
