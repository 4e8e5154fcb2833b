/*
 * Reads command-line arguments against a table of option rules. readOptions() turns them into name
 * and value pairs in the order given and stops at the first problem, while helpList() prints the
 * same kind of table as aligned help text. Values stay plain text here; only their presence is
 * checked.
 */
#include "OptionTable.h"

#include "OptionValues.h"

#include <algorithm>
#include <string_view>

namespace cli {

namespace {

// The result points into rules, so it is valid only while that vector is unchanged.
const OptionRule* lookUp(const std::vector<OptionRule>& rules, const std::string& name) {
    for (const auto& rule : rules) {
        if (name == rule.name) return &rule;
    }
    return nullptr;
}

// "-x" and "--anything" are meant as options; "x", "-" and "" are not.
bool looksLikeOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

}  // namespace

// Knows no rules, so an argument meant as an option's value counts too. The first match wins:
// "--version --help" gives Version.
Request helpOrVersion(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        if (arg == "--help" || arg == "-h") return Request::Help;
        if (arg == "--version") return Request::Version;
    }
    return Request::Run;
}

// On failure, the options read before the bad one remain in given.
bool readOptions(const std::vector<std::string>& args, std::size_t from, const std::vector<OptionRule>& rules,
                 std::vector<GivenOption>& given, std::string* error) {
    std::vector<std::string> seen;
    for (std::size_t i = from; i < args.size(); ++i) {
        if (!looksLikeOption(args[i])) {
            return refuse(error, "unexpected argument " + quoted(args[i]) + " (see --help)");
        }
        GivenOption option{args[i], ""};
        // Kept apart from the value because an inline value may be empty: "--name=" counts as
        // given and does not take the next argument.
        bool inlineValue = false;
        // Only names starting with "--" are split, at the first "=": "--name=a=b" has the value
        // "a=b", while "-x=1" is looked up whole.
        if (const auto eq = option.name.find('='); option.name.rfind("--", 0) == 0 && eq != std::string::npos) {
            option.value = option.name.substr(eq + 1);
            option.name.resize(eq);
            inlineValue = true;
        }
        const OptionRule* rule = lookUp(rules, option.name);
        if (!rule) return refuse(error, "unknown option " + quoted(option.name) + " (see --help)");
        if (!rule->repeats) {
            if (std::find(seen.begin(), seen.end(), option.name) != seen.end()) {
                return refuse(error, option.name + " given more than once");
            }
            seen.push_back(option.name);
        }
        if (!rule->takesValue()) {
            if (inlineValue) return refuse(error, option.name + " takes no value");
        } else if (!inlineValue) {
            // The next argument whatever it looks like: "--png -odd" names
            // a folder "-odd".
            if (i + 1 >= args.size()) return refuse(error, option.name + " needs a value");
            // Advancing i keeps the loop from reading the value as an option.
            option.value = args[++i];
        }
        given.push_back(std::move(option));
    }
    return true;
}

std::string helpList(const std::vector<OptionRule>& rules, std::size_t column) {
    std::string text;
    for (const auto& rule : rules) {
        std::string line = std::string("  ") + rule.name;
        if (rule.takesValue()) line += std::string(" ") + rule.valueName;
        // A name that reaches the help column gets a line of its own, as no space would be left
        // before the help.
        if (line.size() >= column) {
            text += line + "\n";
            line.clear();
        }
        line.resize(column, ' ');
        std::string_view help = rule.help;
        while (true) {
            const auto end = help.find('\n');
            text += line;
            text += help.substr(0, end);
            text += '\n';
            if (end == std::string_view::npos) break;
            help.remove_prefix(end + 1);
            // Further help lines start with blanks, to line up under the first.
            line.assign(column, ' ');
        }
    }
    return text;
}

}  // namespace cli
