#pragma once
#include <cstddef>
#include <string>
#include <vector>

// A program's options as a table, and the refusals every program makes
// alike: each program lists its own rules and reads the values itself
// (OptionValues.h), and the same mistake gives the same line everywhere.
namespace cli {

struct OptionRule {
    const char* name;       // "--size"
    const char* valueName;  // "WxH" as --help shows it; nullptr for a flag
    const char* help;       // its lines in --help ('\n' between them)
    bool repeats = false;   // may be given again, each one kept

    bool takesValue() const { return valueName != nullptr; }
};

struct GivenOption {
    std::string name;
    std::string value;  // empty for a flag
};

enum class Request { Run, Help, Version };

// --help (or -h) and --version anywhere on the line win over every mistake
// in it, so that asking for help always gets it; the first of them given
// decides.
Request helpOrVersion(const std::vector<std::string>& args);

// For options with `help` and `version` flags: when either is asked, out is
// reset with just that one set, and true (the program answers it and ends).
template <typename Options>
bool takeHelpOrVersion(const std::vector<std::string>& args, Options& out) {
    const Request request = helpOrVersion(args);
    if (request == Request::Run) return false;
    out = Options{};
    (request == Request::Version ? out.version : out.help) = true;
    return true;
}

// Reads args[from..] as "--name value", "--name=value" or "--flag", in the
// order given, against `rules`. False with *error in one line for an
// argument that is no option, an unknown option, a missing value, a value
// given to a flag, or an option given twice that may not repeat.
bool readOptions(const std::vector<std::string>& args, std::size_t from, const std::vector<OptionRule>& rules,
                 std::vector<GivenOption>& given, std::string* error);

// The rules as --help lists them: "  --name VALUE", its help from `column`
// on (on the next line when the name reaches that far), each later line of
// the help indented to the same column.
std::string helpList(const std::vector<OptionRule>& rules, std::size_t column);

}  // namespace cli
