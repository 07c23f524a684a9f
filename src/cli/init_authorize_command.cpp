// qelorder init-authorize FORM.json: the first authorisation from an order form.
#include <iostream>

#include "cli/cli_support.h"
#include "cli/payment_commands.h"
#include "platform/failure.h"
#include "platform/secret_text.h"

namespace qel::cli {

namespace {

// Shared between option parsing and the run callback, so the path CLI11 writes is read when the
// command runs.
struct InitAuthorizeOptions {
    std::string formFile;
};

// runReporting hands back the exit code through code. A BadInput answer prints one line on stderr
// naming the file and prints no result lines.
int runInitAuthorize(const std::string& formFile) {
    return runReporting("init-authorize", [&](int& code) {
        // The form holds a card number: read without a stream buffer, wiped when done.
        SecretText formText;
        if (!readSecretFile(formFile, formText)) raiseFailure(errnum::FileNotFound, "cannot read " + formFile);
        const OperationAnswer answer = initAuthorize(formText.text());
        if (answer.end == OperationEnd::BadInput) {
            std::cerr << "qelorder init-authorize: " << formFile << ": " << answer.error << "\n";
            code = exitCodeOf(answer);
            return;
        }
        // Every result item except authorised is printed as name=value, each value read as a
        // string. The last line comes from answer.end being Done, not from the authorised item.
        for (const auto& [name, value] : answer.result.items())
            if (name != "authorised") std::cout << name << "=" << value.get<std::string>() << "\n";
        std::cout << (answer.end == OperationEnd::Done ? "authorised" : "not authorised") << "\n";
        code = exitCodeOf(answer);
    });
}

}  // namespace

// The lambda holds the shared options, keeping them alive after this function returns. FORM is a
// required positional argument.
void addInitAuthorizeCommand(CLI::App& app, CommandList& commands) {
    auto options = std::make_shared<InitAuthorizeOptions>();
    auto* initAuthorize = app.add_subcommand("init-authorize", "first authorisation from an order form (JSON)");
    initAuthorize
        ->add_option("FORM", options->formFile, "JSON file: {\"header\": {column: value, ...}, \"origin\": 0}")
        ->required();
    commands.emplace_back(initAuthorize, [options] { return runInitAuthorize(options->formFile); });
}

}  // namespace qel::cli
