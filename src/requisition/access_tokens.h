// Bearer tokens of the callers of `qelorder serve`, kept hashed in a file of the home.
//
// Rules:
// - The file is <config folder>/access-tokens, mode 0600, one token per line:
//   "<id> <sha256 of the token, hex> <scope> <partner or -> <created>". The token itself is
//   printed once by add() and stored nowhere.
// - A token has one scope: requisition (bound to one business partner), checkout or operator.
//   QEL_SERVE_TOKEN is a shortcut: a caller holding it has every scope and no partner binding.
// - Tokens are compared by their hashes in constant time; the file is read on every check, so
//   `token add` and `token remove` take effect on a running server at once.
// - Writes go to a temporary file that is synced and renamed over the old one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qel {

enum class TokenScope { Requisition, Checkout, Operator };
std::string scopeName(TokenScope scope);
std::optional<TokenScope> scopeNamed(const std::string& name);

struct AccessToken {
    std::string id;  // the first characters of the token: names it in `token list`/`remove`
    TokenScope scope = TokenScope::Requisition;
    std::optional<int32_t> partner;  // the business partner a requisition token speaks for
    std::string created;
};

// Who a presented token belongs to.
struct Caller {
    bool everyScope = false;  // the QEL_SERVE_TOKEN shortcut (or a server without any token)
    std::optional<TokenScope> scope;
    std::optional<int32_t> partner;
    std::string tokenId;  // "" for the shortcut

    bool holds(TokenScope wanted) const { return everyScope || scope == wanted; }
};

class AccessTokens {
public:
    explicit AccessTokens(std::string file);
    // <config folder>/access-tokens of the current home.
    static std::string defaultFile();

    // Makes a new token and returns it (the only time it is seen in full).
    std::string add(TokenScope scope, std::optional<int32_t> partner);
    std::vector<AccessToken> list() const;
    bool remove(const std::string& id);
    // The token's holder, or nothing when the file holds no such token.
    std::optional<Caller> find(const std::string& presented) const;

private:
    struct Entry {
        AccessToken token;
        std::string hash;
    };
    std::vector<Entry> read() const;
    void write(const std::vector<Entry>& entries) const;
    std::string file_;
};

// The config file of the current home named `name` (raises without a configuration).
std::string homeConfigFile(const std::string& name);
// Writes text to path through a synced temporary file renamed over it, with the given mode.
void replaceFileContents(const std::string& path, const std::string& text, unsigned mode);

}  // namespace qel
