// The one place where secrets are taken out of text meant for people: the log writes every
// entry through scrubSecrets(), and so does any message that quotes a connection string.
//
// What it masks, whatever the caller passed:
// - passwords: the "user:password@" part of a URI, the value after a password key
//   ("password=…", "Pwd = …;", "i_sPassword  = …", "passwd: …", any case), and every value
//   registered with registerSecret() wherever it stands; each becomes "********";
// - card numbers: every run of 13 to 19 digits (not part of a longer run) that passes the Luhn
//   check keeps its last four digits, the others become "*" — except a 14-digit run that reads as
//   a time stamp "yyyymmddhhmmss" (the names of moved-aside files carry them).
//
// Rules:
// - Register a secret as soon as it is read (an FTP password from a definition or the
//   environment, a database password from a connection string), before anything can log it.
//   Values shorter than 4 characters are not registered: masking every "a" would ruin the log.
// - scrubSecrets() is safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace qel {

inline constexpr std::string_view kMaskedSecret = "********";

std::string scrubSecrets(std::string_view text);
void registerSecret(std::string_view secret);

// True when the digits pass the Luhn check (used for card numbers).
bool passesLuhn(std::string_view digits);
// "************1111": a card number with all but its last four digits masked.
std::string maskedCardNumber(std::string_view cardNumber);

}  // namespace qel
