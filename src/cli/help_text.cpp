/*
 * Builds everything qelorder says about itself from a few fixed tables: the two lease lists, the
 * environment variables and the examples per command. addHelpTexts puts the examples, the
 * environment and the exit status 75 sentence into CLI11 footers. manPage and bashCompletion
 * instead walk the command tree themselves, the man page recursively and completion two levels
 * deep, so both follow whatever is registered on the app when they are called. A command counts as
 * visible when its CLI11 group is not empty. The tables are function-local statics, built on first
 * use.
 */
#include "cli/help_text.h"

#include <map>
#include <sstream>
#include <utility>
#include <vector>

namespace qel::cli {

// Both lists feed leaseExitText, and through it --help and the man page, in the order written
// here.
const std::vector<std::string>& leaseTakingCommands() {
    static const std::vector<std::string> commands = {"cycle", "export", "confirm", "migrate"};
    return commands;
}

const std::vector<std::string>& orderClaimingCommands() {
    static const std::vector<std::string> commands = {"pay --ready", "allocate", "backend-status", "acknowledge"};
    return commands;
}

namespace {

// Joins with commas and " and " before the last item: {a, b, c} gives "a, b and c". A single item
// gives itself alone, and an empty list gives "".
std::string spokenList(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

}  // namespace

// With the lists above this reads "another run holds the shop: cycle, export, confirm and migrate
// take …; pay --ready, allocate, backend-status and acknowledge claim …". addHelpTexts adds a
// closing period; manPage does not.
std::string leaseExitText() {
    return "another run holds the shop: " + spokenList(leaseTakingCommands()) +
           " take the shop-wide lease first (--wait S waits for it); " + spokenList(orderClaimingCommands()) +
           " claim the orders they work on instead and never exit 75";
}

namespace {

// Name and meaning pairs, in the order that both the --help footer and the man page list them.
const std::vector<std::pair<std::string, std::string>>& environmentVariables() {
    static const std::vector<std::pair<std::string, std::string>> variables = {
        {"QEL_HOME", "the home folder when --home is not given (default ./qel-home)"},
        {"QEL_DATABASE", "overrides the configured connection string (sqlite:PATH or postgresql://…)"},
        {"QEL_FTP_PASSWORD", "FTP password for qelorder ftp and bis add/set (else a prompt or --password-stdin)"},
        {"QEL_SERVE_TOKEN", "bearer token qelorder serve requires (needed unless it listens on loopback)"},
        {"QEL_CARD_KEY_FILE", "the key that seals card numbers (default <home>/config/card.key)"},
        {"QEL_GATEWAY_TIMEOUT", "seconds to wait for the card gateway (default 30)"},
        {"QEL_GATEWAY_ALLOW_HTTP", "1: allow plain http to a gateway that is not on loopback"},
        {"PGPASSFILE", "libpq's password file, for a PostgreSQL shop"},
    };
    return variables;
}

// Examples per command; the key "" holds those of qelorder itself.
const std::map<std::string, std::vector<std::string>>& examples() {
    // Keyed by a command's bare name, so a subcommand is looked up by its own name rather than its
    // path.
    static const std::map<std::string, std::vector<std::string>> all = {
        {"",
         {"qelorder --home /var/lib/qelorder init --sample", "qelorder doctor", "qelorder cycle",
          "qelorder status --status new", "qelorder help cycle"}},
        {"init",
         {"qelorder init                                   # an SQLite shop in the home",
          "qelorder init --sample                          # with the sample shop",
          "qelorder init --database postgresql://shop@db/shop   # password: in the URL once, then config/",
          "qelorder init --database sqlite:other.db --force # another (empty) file in the home"}},
        {"cycle",
         {"qelorder cycle", "qelorder cycle --dry-run", "qelorder --quiet cycle --every 5m   # a service",
          "qelorder cycle --wait 60 --json"}},
        {"status", {"qelorder status", "qelorder status --status in-fulfilment,new --since 2h --json"}},
        {"log", {"qelorder log --tail 20", "qelorder log --order W1001 --severity warning --since 1d"}},
        {"show", {"qelorder show W1001", "qelorder show W1001 --json"}},
        {"ftp",
         {"QEL_FTP_PASSWORD=… qelorder ftp --server 127.0.0.1 --user edi exists /out/orders.edi",
          "qelorder ftp --server 127.0.0.1 --user edi check"}},
        {"export", {"qelorder export --bisid 1"}},
        {"confirm", {"qelorder confirm --bisid 1"}},
        {"bis",
         {"qelorder bis list", "qelorder bis show 1",
          "qelorder bis add 5 --type edi --file edi/out/orders-5.edi --confirmation-file edi/in/confirm-5.txt",
          "qelorder bis add 6 --type xml --file /out/orders.xml --confirmation-file /in/confirm.xml --ftp "
          "--server ftp.erp.example --user edi --password-stdin < pw",
          "qelorder bis set 5 --semaphore on", "qelorder bis remove 5"}},
        {"pay", {"qelorder pay --ready", "qelorder pay W3001"}},
        {"payments", {"qelorder payments", "qelorder payments W3001", "qelorder payments reconcile"}},
        {"doctor", {"qelorder doctor", "qelorder doctor --network"}},
        {"migrate", {"qelorder migrate --to postgresql://shop@db.example/shop"}},
        {"serve",
         {"qelorder serve --port 8088",
          "qelorder serve --host 0.0.0.0 --port 8443 --server-name shop.example.com --tls-cert cert.pem "
          "--tls-key key.pem"}},
    };
    return all;
}

// Returns "" for a command without examples, which addHelpTexts takes to mean no footer.
std::string examplesText(const std::string& command) {
    const auto found = examples().find(command);
    if (found == examples().end()) return "";
    std::string text = "\nExamples:\n";
    for (const std::string& example : found->second) text += "  " + example + "\n";
    return text;
}

std::string environmentText() {
    std::string text = "\nEnvironment:\n";
    for (const auto& [name, meaning] : environmentVariables()) {
        // Pads names to column 24: QEL_HOME (8 characters) gets 16 spaces and
        // QEL_GATEWAY_ALLOW_HTTP (22) gets 2. A name of 24 or more characters still gets one
        // space.
        text += "  " + name + std::string(name.size() < 24 ? 24 - name.size() : 1, ' ') + meaning + "\n";
    }
    return text;
}

std::vector<CLI::App*> visibleCommands(CLI::App& app) {
    // CLI11 hides subcommands whose group is empty, so this keeps those shown in --help.
    return app.get_subcommands([](CLI::App* command) { return !command->get_group().empty(); });
}

// roff: a leading dot or quote would start a request, a backslash an escape, a hyphen may break.
std::string roff(const std::string& text) {
    std::string out;
    // Each backslash becomes \e and each hyphen \-, so an option such as --wait renders with
    // literal hyphens.
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // Checked after escaping. Escapes begin with a backslash, so out[0] is a dot or quote only
    // when the text began with one, and \& puts a zero-width character in front.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

void manOptions(std::ostringstream& out, const CLI::App& command) {
    for (const CLI::Option* option : command.get_options()) {
        // --help and options with an empty name are left out of the manual.
        if (option->get_name() == "--help" || option->get_name().empty()) continue;
        std::string name = option->get_name(true, true);
        // Options that take a value get their type name after their names. Flags (type size 0) and
        // positionals show names only.
        if (option->get_type_size() != 0 && option->nonpositional()) name += " " + option->get_type_name();
        out << ".TP\n.B " << roff(name) << "\n" << roff(option->get_description()) << "\n";
    }
}

void manCommand(std::ostringstream& out, CLI::App& command, const std::string& prefix) {
    // The prefix builds the full path for nested commands: bis followed by add gives the heading
    // "bis add".
    const std::string name = prefix + command.get_name();
    out << ".SS " << roff(name) << "\n" << roff(command.get_description()) << "\n";
    manOptions(out, command);
    // Examples are found by the command's own name, not by its path.
    if (const auto found = examples().find(command.get_name()); found != examples().end()) {
        out << ".PP\nExamples:\n.nf\n";
        for (const std::string& example : found->second) out << roff(example) << "\n";
        out << ".fi\n";
    }
    // Recurses into the visible subcommands, each with its parent's path as prefix.
    for (CLI::App* sub : visibleCommands(command)) manCommand(out, *sub, name + " ");
}

void optionWords(const CLI::App& command, std::vector<std::string>& words) {
    for (const CLI::Option* option : command.get_options()) {
        // Only options written with dashes are collected, every long and short name of each;
        // positional arguments add no words.
        if (!option->nonpositional()) continue;
        for (const std::string& name : option->get_lnames()) words.push_back("--" + name);
        for (const std::string& name : option->get_snames()) words.push_back("-" + name);
    }
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    // Words are joined by single spaces with none leading; an empty list gives "".
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

}  // namespace

void addHelpTexts(CLI::App& app) {
    // The top-level footer holds the examples under key "", the environment, exit status 75 and
    // pointers to help CMD and the man page.
    app.footer(examplesText("") + environmentText() + "\nExit status 75: " + leaseExitText() + ".\n" +
               "\nqelorder help CMD shows the help of a command; man qelorder the whole manual.");
    // The predicate accepts every direct subcommand, hidden ones too. Nested subcommands get no
    // examples footer here.
    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        const std::string text = examplesText(command->get_name());
        if (!text.empty()) command->footer(text);
    }
}

std::string manPage(CLI::App& app, const std::string& version) {
    std::ostringstream out;
    // The version string is escaped, and the date field stays empty.
    out << ".TH QELORDER 1 \"\" \"" << roff(version) << "\" \"qelorder manual\"\n"
        << ".SH NAME\nqelorder \\- back\\-office order processing of the Ondrel web shop\n"
        << ".SH SYNOPSIS\n.B qelorder\n[\\fB\\-\\-home\\fR \\fIFOLDER\\fR] [\\fB\\-v\\fR] [\\fB\\-\\-json\\fR] "
           "[\\fB\\-\\-quiet\\fR] \\fICOMMAND\\fR [\\fIOPTIONS\\fR]\n"
        << ".SH DESCRIPTION\nqelorder exports newly submitted web orders to the ERP backend, imports its order "
           "confirmations, captures card payments and takes requisitions of buying organisations. A scheduled "
           "\\fBqelorder cycle\\fR drives the recurring work.\n"
        << ".SH OPTIONS\n";
    // manOptions on the app itself lists the global options.
    manOptions(out, app);
    out << ".SH COMMANDS\n";
    for (CLI::App* command : visibleCommands(app)) manCommand(out, *command, "");
    out << ".SH ENVIRONMENT\n";
    // Variable names are written unescaped; only the meanings pass through roff.
    for (const auto& [name, meaning] : environmentVariables()) out << ".TP\n.B " << name << "\n" << roff(meaning) << "\n";
    // The exit status section lists 0, 1, 2 and 75, and 75 shares leaseExitText with --help.
    out << ".SH EXIT STATUS\n.TP\n.B 0\nthe work succeeded\n.TP\n.B 1\nit failed; stderr says why\n"
        << ".TP\n.B 2\na usage error\n.TP\n.B 75\n" << roff(leaseExitText()) << "\n"
        << ".SH FILES\n.TP\n.I /var/lib/qelorder\nthe home of the installed shop (QEL_HOME of the systemd units)\n"
        << ".TP\n.I <home>/config/OndrelConfiguration.xml\nthe connection string\n"
        << ".TP\n.I <home>/config/ftp\\-passwords\nFTP passwords of the export\\-file definitions (mode 0600)\n"
        << ".TP\n.I <home>/log/qelorder.log\nthe log, one JSON object per line\n"
        << ".TP\n.I /etc/qelorder/qelorder.env\nenvironment of the systemd units\n"
        << ".SH SEE ALSO\n.BR systemctl (1),\n.BR journalctl (1)\n";
    return out.str();
}

std::string bashCompletion(CLI::App& app) {
    std::ostringstream out;
    // Global options are offered after every command as well as at the top level.
    std::vector<std::string> global;
    optionWords(app, global);
    std::vector<std::string> names;
    for (CLI::App* command : visibleCommands(app)) names.push_back(command->get_name());
    // The generated function scans the words before the cursor. --home skips its value and other
    // dash words are passed over. The first bare word becomes the command and the second the sub,
    // so the value of any option other than --home counts as a bare word.
    out << "# bash completion for qelorder (generated by qelorder help --bash-completion)\n"
        << "_qelorder() {\n"
        << "    local cur=${COMP_WORDS[COMP_CWORD]} command= sub= k\n"
        << "    for ((k = 1; k < COMP_CWORD; k++)); do\n"
        << "        case ${COMP_WORDS[k]} in\n"
        << "            --home) ((k++)) ;;\n"
        << "            -*) ;;\n"
        << "            *) if [[ -z $command ]]; then command=${COMP_WORDS[k]}; elif [[ -z $sub ]]; then "
           "sub=${COMP_WORDS[k]}; fi ;;\n"
        << "        esac\n"
        << "    done\n"
        << "    if [[ ${COMP_WORDS[COMP_CWORD-1]} == --home ]]; then COMPREPLY=($(compgen -d -- \"$cur\")); return; fi\n"
        << "    local words\n"
        << "    case $command in\n"
        << "        '') words=\"" << joined(names) << " " << joined(global) << "\" ;;\n";
    // There is one case arm per visible command. For status, for example, the words are status's
    // options followed by the global ones.
    for (CLI::App* command : visibleCommands(app)) {
        std::vector<std::string> words;
        optionWords(*command, words);
        const std::vector<CLI::App*> subs = visibleCommands(*command);
        // A command without visible subcommands needs no inner case on $sub.
        if (subs.empty()) {
            out << "        " << command->get_name() << ") words=\"" << joined(words) << " " << joined(global)
                << "\" ;;\n";
            continue;
        }
        out << "        " << command->get_name() << ")\n            case $sub in\n";
        std::vector<std::string> subNames;
        for (CLI::App* sub : subs) {
            subNames.push_back(sub->get_name());
            // A subcommand's words start from a copy of its parent's options, then add its own and
            // the global ones.
            std::vector<std::string> subWords = words;
            optionWords(*sub, subWords);
            out << "                " << sub->get_name() << ") words=\"" << joined(subWords) << " "
                << joined(global) << "\" ;;\n";
        }
        // While no subcommand is typed, or an unknown one is, the arm offers the subcommand names
        // and the parent's options.
        out << "                *) words=\"" << joined(subNames) << " " << joined(words) << "\" ;;\n"
            << "            esac ;;\n";
    }
    out << "    esac\n"
        << "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
        << "    if [[ ${#COMPREPLY[@]} -eq 0 ]]; then COMPREPLY=($(compgen -f -- \"$cur\")); fi\n"
        << "    return 0\n"
        << "}\n"
        << "complete -F _qelorder qelorder\n";
    return out.str();
}

}  // namespace qel::cli
