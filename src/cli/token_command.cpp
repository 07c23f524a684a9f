// The access tokens of `qelorder serve` and the URLs the shop posts to per buying organisation:
//
//   qelorder token add --scope requisition|checkout|operator [--partner ID]   prints the token once
//   qelorder token list                                                       tokens and allowed URLs
//   qelorder token remove ID
//   qelorder token allow --partner ID URL       acknowledgements and order requests may go to URL
//   qelorder token disallow --partner ID URL
#include <iostream>
#include <optional>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "requisition/access_tokens.h"
#include "requisition/partner_urls.h"

namespace qel::cli {
namespace {

// One object is shared by every token subcommand; only the subcommand CLI11 parsed fills its
// fields.
struct TokenOptions {
    std::string scope;
    int32_t partner = 0;
    std::string id;
    std::string url;
};

std::optional<int32_t> partnerOf(CLI::App* command, const TokenOptions& options) {
    // --partner defaults to 0, so whether it was given is read from CLI11's count, not from the
    // value.
    if (command->get_option("--partner")->count() == 0) return std::nullopt;
    return options.partner;
}

}  // namespace

void addTokenCommand(CLI::App& app, CommandList& commands) {
    // Static because the run lambdas read these fields after addTokenCommand has returned and the
    // command line is parsed.
    static TokenOptions options;
    auto* token = app.add_subcommand("token", "access tokens of qelorder serve, URLs allowed per partner");
    // Exactly one subcommand is required, so a bare "qelorder token" fails parsing.
    token->require_subcommand(1);

    auto* add = token->add_subcommand("add", "make a token and print it once");
    add->add_option("--scope", options.scope, "requisition, checkout or operator")
        ->required()
        ->check(CLI::IsMember({"requisition", "checkout", "operator"}));
    add->add_option("--partner", options.partner, "business partner a requisition token speaks for")
        ->check(CLI::PositiveNumber);
    commands.emplace_back(add, [add] {
        return runReporting("token add", [&](int& code) {
            const TokenScope scope = *scopeNamed(options.scope);
            const std::optional<int32_t> partner = partnerOf(add, options);
            // Only requisition tokens must name a partner; checkout and operator tokens take one
            // if it is given.
            if (scope == TokenScope::Requisition && !partner) {
                std::cerr << "qelorder token add: a requisition token needs --partner ID\n";
                // Exit code 2 for a missing option, and no token is made.
                code = 2;
                return;
            }
            // The token alone goes to standard output so that it can be captured; the note goes to
            // standard error.
            const std::string made = AccessTokens(AccessTokens::defaultFile()).add(scope, partner);
            std::cout << made << "\n";
            // Prints eight characters of the token, starting at index 4, as its short reference.
            std::cerr << "token " << made.substr(4, 8) << " (" << options.scope
                      << (partner ? ", partner " + std::to_string(*partner) : std::string()) +
                             "): shown this once; the home keeps only its hash\n";
        });
    });

    auto* list = token->add_subcommand("list", "the tokens (never the tokens themselves) and allowed URLs");
    commands.emplace_back(list, [] {
        return runReporting("token list", [](int&) {
            // One line per token with its id, scope, partner or "-", and when it was made,
            // followed by one line per allowed partner URL.
            for (const AccessToken& entry : AccessTokens(AccessTokens::defaultFile()).list())
                std::cout << "token " << entry.id << "  " << scopeName(entry.scope) << "  partner "
                          << (entry.partner ? std::to_string(*entry.partner) : "-") << "  made " << entry.created
                          << "\n";
            for (const auto& [partner, url] : PartnerUrls(PartnerUrls::defaultFile()).all())
                std::cout << "allowed  partner " << partner << "  " << url << "\n";
        });
    });

    auto* remove = token->add_subcommand("remove", "remove a token");
    remove->add_option("ID", options.id, "the token's id (token list)")->required();
    commands.emplace_back(remove, [] {
        return runReporting("token remove", [](int& code) {
            // remove reports false for an unknown id, and that gives exit code 1.
            if (AccessTokens(AccessTokens::defaultFile()).remove(options.id)) {
                std::cout << "token " << options.id << " removed\n";
            } else {
                std::cerr << "qelorder token remove: there is no token " << options.id << "\n";
                code = 1;
            }
        });
    });

    // Builds allow and disallow the same way; each lambda captures its own allowing flag by value.
    for (const bool allowing : {true, false}) {
        auto* command = token->add_subcommand(allowing ? "allow" : "disallow",
                                              allowing ? "let the shop post to URL (and below) for a partner"
                                                       : "take a URL off a partner's list");
        // Both commands share options.partner and options.url; here the partner is required,
        // unlike for add.
        command->add_option("--partner", options.partner, "business partner")->required()->check(CLI::PositiveNumber);
        command->add_option("URL", options.url, "e.g. https://buyer.example/ack/")->required();
        commands.emplace_back(command, [allowing] {
            return runReporting(allowing ? "token allow" : "token disallow", [&](int& code) {
                PartnerUrls urls(PartnerUrls::defaultFile());
                if (allowing) {
                    urls.allow(options.partner, options.url);
                    std::cout << "partner " << options.partner << ": " << options.url << " allowed\n";
                } else if (urls.disallow(options.partner, options.url)) {
                    std::cout << "partner " << options.partner << ": " << options.url << " no longer allowed\n";
                } else {
                    std::cerr << "qelorder token disallow: partner " << options.partner << " has no entry "
                              << options.url << "\n";
                    code = 1;
                }
            });
        });
    }
}

}  // namespace qel::cli
