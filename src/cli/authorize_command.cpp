// qelorder authorize --request-id ID: re-authorises the order of a logged authorisation.
#include <iostream>

#include "cli/cli_support.h"
#include "cli/payment_commands.h"

namespace qel::cli {

namespace {

struct AuthorizeOptions {
    std::string requestId;
};

int runAuthorize(const std::string& requestId) {
    return runReporting("authorize", [&](int& code) {
        const OperationAnswer answer = reauthorize(requestId);
        if (answer.end == OperationEnd::NotFound) {
            code = reportEnd("authorize", answer);
            return;
        }
        std::cout << (answer.result.at("authorised").get<bool>() ? "authorised" : "refused") << ", "
                  << requestText(answer) << "\n";
        code = exitCodeOf(answer);
    });
}

}  // namespace

void addAuthorizeCommand(CLI::App& app, CommandList& commands) {
    auto options = std::make_shared<AuthorizeOptions>();
    auto* authorize = app.add_subcommand("authorize", "re-authorise the order of a logged authorisation");
    authorize->add_option("--request-id", options->requestId, "AUTH_REQUEST_ID of the authorisation")->required();
    commands.emplace_back(authorize, [options] { return runAuthorize(options->requestId); });
}

}  // namespace qel::cli
