#include "cli/command_line.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <optional>

#include "app/register_all.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/help_text.h"
#include "host/home.h"
#include "platform/process/progress.h"

namespace qel::cli {
namespace {

constexpr const char* kVersion = "qelorder 1.0";

size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
            current[j] =
                std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] != b[j - 1])});
        std::swap(previous, current);
    }
    return previous[b.size()];
}

// The first argument that is neither an option nor the value of a global option: the command
// the user meant.
std::string givenCommand(const std::vector<std::string>& arguments) {
    for (size_t k = 0; k < arguments.size(); ++k) {
        const std::string& argument = arguments[k];
        if (argument == "--home") {
            ++k;
            continue;
        }
        if (!argument.empty() && argument[0] != '-') return argument;
    }
    return "";
}

// The subcommand the arguments reach (deepest first: "token add", "ftp put"), or the app.
CLI::App* reachedCommand(CLI::App& app, const std::vector<std::string>& arguments) {
    CLI::App* current = &app;
    for (size_t k = 0; k < arguments.size(); ++k) {
        const std::string& argument = arguments[k];
        if (argument == "--home") {
            ++k;
            continue;
        }
        if (argument.empty() || argument[0] == '-') continue;
        for (CLI::App* sub : current->get_subcommands([](CLI::App*) { return true; }))
            if (sub->get_name() == argument) {
                current = sub;
                break;
            }
    }
    return current;
}

// The option names a command takes: its own and (through fallthrough) those of the commands above.
std::vector<std::string> optionNames(const CLI::App* command) {
    std::vector<std::string> names;
    for (const CLI::App* at = command; at != nullptr; at = at->get_parent()) {
        for (const CLI::Option* option : at->get_options()) {
            for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
            for (const std::string& name : option->get_snames()) names.push_back("-" + name);
        }
    }
    return names;
}

std::string commandPath(const CLI::App* command) {
    std::string path;
    for (const CLI::App* at = command; at != nullptr && at->get_parent() != nullptr; at = at->get_parent())
        path = at->get_name() + (path.empty() ? "" : " " + path);
    return path;
}

// CLI11's own words for a parse error, made plain: the option named, the closest one suggested.
std::string plainParseError(const CLI::ParseError& error, CLI::App& app,
                            const std::vector<std::string>& arguments) {
    const std::string what = error.what();
    const CLI::App* command = reachedCommand(app, arguments);
    const std::string path = commandPath(command);
    const std::string where = path.empty() ? "" : " of '" + path + "'";
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        const std::vector<std::string> known = optionNames(command);
        for (const std::string& argument : arguments) {
            if (argument.size() < 2 || argument[0] != '-') continue;
            const std::string name = argument.substr(0, argument.find('='));
            if (std::find(known.begin(), known.end(), name) != known.end()) continue;
            const std::string closest = closestName(name, known);
            return "unknown option '" + name + "'" + where +
                   (closest.empty() ? "" : "; did you mean '" + closest + "'?") + " (qelorder " +
                   (path.empty() ? "" : path + " ") + "--help lists the options)";
        }
        // No option is unknown: a value too many.
        const size_t colon = what.find(": ");
        return "unexpected argument" +
               std::string(what.find("arguments were") != std::string::npos ? "s" : "") + " '" +
               (colon == std::string::npos ? what : what.substr(colon + 2)) + "'" + where;
    }
    if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
        // "Could not convert: --bisid = abc"
        const size_t colon = what.find(": "), equals = what.find(" = ");
        if (colon != std::string::npos && equals != std::string::npos && equals > colon) {
            const std::string option = what.substr(colon + 2, equals - colon - 2);
            return option + ": '" + what.substr(equals + 3) + "' is not a number";
        }
    }
    return what;
}

int usageError(const std::string& message) {
    std::cerr << "qelorder: " << message << "\n";
    return kExitUsage;
}

// The options that hold for every command: --home, -v, --json, -q.
void addGlobalOptions(CLI::App& app, GlobalOptions& options) {
    // Options a subcommand does not know fall through to the global ones, so that --home, -v
    // and --json work before and after the subcommand.
    app.fallthrough();
    app.set_version_flag("--version", kVersion);
    app.add_option("--home", options.home, "home folder of the shop (default: $QEL_HOME or ./qel-home)");
    app.add_flag("-v,--verbose", options.verbose, "copy every log entry to stderr");
    app.add_flag("--json", options.json, "machine-readable output where a command offers it");
    app.add_flag("-q,--quiet", options.quiet,
                 "for scheduled runs: a cycle that moved nothing and logged no error prints nothing");
}

void addVersionCommand(CLI::App& app, CommandList& commands) {
    auto* version = app.add_subcommand("version", "print the version");
    commands.emplace_back(version, [](const GlobalOptions& global) {
        if (global.json)
            printJson({{"name", "qelorder"},
                       {"version", std::string(kVersion).substr(std::string(kVersion).find(' ') + 1)}},
                      std::cout);
        else
            std::cout << kVersion << "\n";
        return 0;
    }, kWithoutShop);
}

// qelorder help [CMD [SUBCMD]]: the help of a command; --man and --bash-completion write the
// manual page and the completion script (the build installs both).
void addHelpCommand(CLI::App& app) {
    auto* helpCommand = app.add_subcommand(
        "help", "show the help of a command: qelorder help CMD [SUBCMD]; --man and --bash-completion print "
                "the manual page and the completion script");
    // The words after "help" name the topic; they are read by runHelp, before the command line
    // is parsed, since CLI11 would take a command's name there for that command.
    helpCommand->allow_extras();
    addHelpTexts(app);
}

// The names of the commands directly below `command`.
std::vector<std::string> commandNames(CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::App* sub : command.get_subcommands([](CLI::App*) { return true; }))
        names.push_back(sub->get_name());
    return names;
}

// What `qelorder help …` asks for: the topic's command names, or the manual page or completion.
struct HelpRequest {
    std::vector<std::string> topicWords;
    bool man = false;
    bool completion = false;
};

// The help request of the arguments; the exit code when they are not one.
std::optional<int> readHelpRequest(const std::vector<std::string>& arguments, HelpRequest& request) {
    bool seenHelp = false;
    for (size_t k = 0; k < arguments.size(); ++k) {
        if (arguments[k] == "--json") {
            std::cerr << "qelorder help: --json is not offered by this command (docs/json.md lists the "
                         "commands that offer it)\n";
            return kExitUsage;
        } else if (arguments[k] == "--home") {
            ++k;
        } else if (!seenHelp) {
            seenHelp = arguments[k] == "help";
        } else if (arguments[k] == "--man") {
            request.man = true;
        } else if (arguments[k] == "--bash-completion") {
            request.completion = true;
        } else if (!arguments[k].empty() && arguments[k][0] == '-') {
            return usageError("help takes command names, --man or --bash-completion, not '" + arguments[k] + "'");
        } else {
            request.topicWords.push_back(arguments[k]);
        }
    }
    return std::nullopt;
}

// qelorder help …: prints what was asked for; the exit code.
int runHelp(CLI::App& app, const std::vector<std::string>& arguments) {
    HelpRequest request;
    if (const std::optional<int> code = readHelpRequest(arguments, request)) return *code;
    if (request.man) {
        std::cout << manPage(app, kVersion);
        return 0;
    }
    if (request.completion) {
        std::cout << bashCompletion(app);
        return 0;
    }
    CLI::App* topic = &app;
    for (const std::string& name : request.topicWords) {
        const std::vector<std::string> known = commandNames(*topic);
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            const std::string closest = closestName(name, known);
            return usageError("no command '" + name + "'" +
                              (closest.empty() ? "" : "; did you mean '" + closest + "'?") +
                              " (qelorder --help lists the commands)");
        }
        topic = topic->get_subcommand(name);
    }
    // The formatter itself, with the whole command as its name.
    std::string path = "qelorder";
    for (const std::string& name : request.topicWords) path += " " + name;
    std::cout << topic->get_formatter()->make_help(topic, path, CLI::AppFormatMode::Normal);
    return 0;
}

// Parses the command line into the app; the exit code when the run ends there (help, version,
// a usage error).
std::optional<int> parseCommandLine(CLI::App& app, const std::vector<std::string>& arguments) {
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());  // CLI11 takes them last first
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& shown) {
        return app.exit(shown);
    } catch (const CLI::ParseError& error) {
        const std::vector<std::string> names = commandNames(app);
        const std::string command = givenCommand(arguments);
        if (!command.empty() && std::find(names.begin(), names.end(), command) == names.end()) {
            const std::string closest = closestName(command, names);
            return usageError("unknown command '" + command + "'" +
                              (closest.empty() ? "" : "; did you mean '" + closest + "'?") +
                              " (qelorder --help lists the commands)");
        }
        return usageError(plainParseError(error, app, arguments));
    }
    return std::nullopt;
}

// What every command finds in place: the home, the log's echo, the progress line, the components.
void prepareRun(const GlobalOptions& options) {
    if (!options.home.empty()) setHomeFolder(options.home);
    setLogEcho(options.verbose);
    enableProgress(isatty(STDOUT_FILENO) && isatty(STDERR_FILENO) ? &std::cerr : nullptr);
    registerAllComponents();
}

}  // namespace

std::string closestName(const std::string& given, const std::vector<std::string>& names) {
    std::string best;
    size_t bestDistance = std::max<size_t>(2, given.size() / 3) + 1;
    for (const std::string& name : names) {
        const size_t distance = name.rfind(given, 0) == 0 && !given.empty() ? 1 : editDistance(given, name);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = name;
        }
    }
    return best;
}

int runQelorder(const std::vector<std::string>& arguments) {
    CLI::App app{"qelorder - back-office order processing of the Ondrel web shop", "qelorder"};
    GlobalOptions options;
    addGlobalOptions(app, options);
    CommandList commands;
    addVersionCommand(app, commands);
    addAllCommands(app, commands);
    addHelpCommand(app);

    if (givenCommand(arguments) == "help") return runHelp(app, arguments);
    if (const std::optional<int> ended = parseCommandLine(app, arguments)) return *ended;

    prepareRun(options);
    const int code = runParsedCommand(commands, options);
    if (code >= 0) return code;
    std::cerr << app.help();
    return usageError("a command is required (qelorder --help lists them)");
}

}  // namespace qel::cli
