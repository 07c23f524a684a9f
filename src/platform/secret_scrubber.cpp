#include "platform/secret_scrubber.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <set>

namespace qel {
namespace {

std::mutex& secretsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::set<std::string, std::greater<>>& registeredSecrets() {
    // Longest first, so that a secret containing another is masked whole.
    static std::set<std::string, std::greater<>> secrets;
    return secrets;
}

bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// "scheme://user:password@host" → "scheme://user:********@host".
void maskUserInfo(std::string& text) {
    size_t from = 0;
    while (true) {
        const size_t scheme = text.find("://", from);
        if (scheme == std::string::npos) return;
        const size_t start = scheme + 3;
        const size_t end = text.find_first_of("/?# \t\r\n\"'", start);
        const size_t limit = end == std::string::npos ? text.size() : end;
        const size_t at = text.rfind('@', limit);
        const size_t colon = text.find(':', start);
        if (at != std::string::npos && at >= start && colon != std::string::npos && colon < at) {
            text.replace(colon + 1, at - colon - 1, kMaskedSecret);
            from = colon + 1 + kMaskedSecret.size();
        } else {
            from = start;
        }
    }
}

// The value after a password key and "=" or ":" (blanks around it allowed), up to a blank,
// ";", "&", ",", ")" or a closing quote.
void maskPasswordKeys(std::string& text) {
    static constexpr std::array<std::string_view, 3> keys = {"password", "passwd", "pwd"};
    for (std::string_view key : keys) {
        size_t from = 0;
        while (true) {
            const std::string lower = lowered(text);
            const size_t hit = lower.find(key, from);
            if (hit == std::string::npos) break;
            size_t pos = hit + key.size();
            from = pos;
            // "pwd" inside "passwd" was handled with "passwd".
            if (key == "pwd" && hit >= 3 && lower.compare(hit - 3, 3, "pas") == 0) continue;
            while (pos < text.size() && text[pos] == ' ') ++pos;
            if (pos >= text.size() || (text[pos] != '=' && text[pos] != ':')) continue;
            ++pos;
            while (pos < text.size() && text[pos] == ' ') ++pos;
            if (pos >= text.size()) break;
            size_t end;
            if (text[pos] == '\'' || text[pos] == '"') {
                const char quote = text[pos++];
                end = text.find(quote, pos);
                if (end == std::string::npos) end = text.size();
            } else {
                end = text.find_first_of(" \t\r\n;&,)", pos);
                if (end == std::string::npos) end = text.size();
            }
            if (end == pos || text.compare(pos, end - pos, kMaskedSecret) == 0) continue;
            text.replace(pos, end - pos, kMaskedSecret);
            from = pos + kMaskedSecret.size();
        }
    }
}

void maskRegisteredSecrets(std::string& text) {
    std::lock_guard lock(secretsMutex());
    for (const std::string& secret : registeredSecrets()) {
        size_t at = 0;
        while ((at = text.find(secret, at)) != std::string::npos) {
            text.replace(at, secret.size(), kMaskedSecret);
            at += kMaskedSecret.size();
        }
    }
}

// "yyyymmddhhmmss": the time stamps in the names of moved-aside and archived files. Some pass the
// Luhn check by chance, and no card number of 14 digits reads as a time.
bool isTimeStamp(std::string_view digits) {
    if (digits.size() != 14) return false;
    auto number = [&](size_t at, size_t length) {
        int value = 0;
        for (size_t k = at; k < at + length; ++k) value = value * 10 + (digits[k] - '0');
        return value;
    };
    const int year = number(0, 4), month = number(4, 2), day = number(6, 2);
    return year >= 1900 && year < 2200 && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
           number(8, 2) < 24 && number(10, 2) < 60 && number(12, 2) < 60;
}

void maskCardNumbers(std::string& text) {
    size_t k = 0;
    while (k < text.size()) {
        if (!isDigit(text[k])) {
            ++k;
            continue;
        }
        size_t end = k;
        while (end < text.size() && isDigit(text[end])) ++end;
        const size_t length = end - k;
        const std::string_view digits = std::string_view(text).substr(k, length);
        if (length >= 13 && length <= 19 && !isTimeStamp(digits) && passesLuhn(digits))
            std::fill(text.begin() + static_cast<std::ptrdiff_t>(k),
                      text.begin() + static_cast<std::ptrdiff_t>(end - 4), '*');
        k = end;
    }
}

}  // namespace

bool passesLuhn(std::string_view digits) {
    if (digits.empty()) return false;
    int sum = 0;
    bool twice = false;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (!isDigit(*it)) return false;
        int digit = *it - '0';
        if (twice) {
            digit *= 2;
            if (digit > 9) digit -= 9;
        }
        sum += digit;
        twice = !twice;
    }
    return sum % 10 == 0;
}

std::string maskedCardNumber(std::string_view cardNumber) {
    std::string result(cardNumber);
    size_t keep = 0;
    for (auto it = result.rbegin(); it != result.rend(); ++it) {
        if (!isDigit(*it)) continue;
        if (keep < 4) {
            ++keep;
        } else {
            *it = '*';
        }
    }
    return result;
}

void registerSecret(std::string_view secret) {
    if (secret.size() < 4 || secret == kMaskedSecret) return;
    std::lock_guard lock(secretsMutex());
    registeredSecrets().emplace(secret);
}

std::string scrubSecrets(std::string_view input) {
    std::string text(input);
    maskRegisteredSecrets(text);
    maskUserInfo(text);
    maskPasswordKeys(text);
    maskCardNumbers(text);
    return text;
}

}  // namespace qel
