#include "platform/secret_scrubber.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <set>
#include <vector>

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

// ASCII only: the keys looked for are ASCII, and no other byte may turn into one of them.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Every step below finds the spans to mask in one left-to-right pass and then builds the new
// text once, so the time stays linear in the length of the text however many secrets it holds
// (replacing in place would move the rest of the text at every hit). The spans of one step are
// in order and never overlap.
struct Span {
    size_t begin;
    size_t end;
};

std::string withSpansMasked(const std::string& text, const std::vector<Span>& spans) {
    if (spans.empty()) return text;
    std::string out;
    out.reserve(text.size() + spans.size() * kMaskedSecret.size());
    size_t copied = 0;
    for (const Span& span : spans) {
        out.append(text, copied, span.begin - copied);
        out.append(kMaskedSecret);
        copied = span.end;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

// "scheme://user:password@host" → "scheme://user:********@host".
void maskUserInfo(std::string& text) {
    std::vector<Span> spans;
    size_t from = 0;
    while (true) {
        const size_t scheme = text.find("://", from);
        if (scheme == std::string::npos) break;
        const size_t start = scheme + 3;
        const size_t end = text.find_first_of("/?# \t\r\n\"'", start);
        const size_t limit = end == std::string::npos ? text.size() : end;
        // The last "@" of the authority, and the first ":" before it.
        size_t at = limit;
        while (at > start && text[at - 1] != '@') --at;
        size_t colon = std::string::npos;
        for (size_t k = start; k + 1 < at; ++k) {
            if (text[k] == ':') {
                colon = k;
                break;
            }
        }
        if (at > start && colon < at - 1) {
            spans.push_back({colon + 1, at - 1});
            from = at - 1;
        } else {
            from = start;
        }
    }
    text = withSpansMasked(text, spans);
}

// The value after a password key and "=" or ":" (blanks around it allowed), up to a blank,
// ";", "&", ",", ")" or a closing quote. One pass per key, longest key first.
void maskPasswordKey(std::string& text, std::string_view key) {
    const std::string lower = lowered(text);
    std::vector<Span> spans;
    size_t from = 0;
    while (true) {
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
        spans.push_back({pos, end});
        from = end;
    }
    text = withSpansMasked(text, spans);
}

void maskPasswordKeys(std::string& text) {
    static constexpr std::array<std::string_view, 3> keys = {"password", "passwd", "pwd"};
    for (std::string_view key : keys) maskPasswordKey(text, key);
}

void maskRegisteredSecrets(std::string& text) {
    std::lock_guard lock(secretsMutex());
    for (const std::string& secret : registeredSecrets()) {
        std::vector<Span> spans;
        size_t at = 0;
        while ((at = text.find(secret, at)) != std::string::npos) {
            spans.push_back({at, at + secret.size()});
            at += secret.size();
        }
        text = withSpansMasked(text, spans);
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
