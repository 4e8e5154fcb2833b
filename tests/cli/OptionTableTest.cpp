/*
 * Feeds small argument lists to the option reader and compares the outcome as plain text. The
 * reading and refusing tests share one table of rules and one helper, which turns either the
 * options read or the error into a string. The help and version check runs on the arguments alone,
 * without any rules, and the help layout gets a table of its own.
 */
#include "OptionTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// One rule for each kind of option: with a value, a flag (null in place of the value's name) and
// one that may be repeated (the final true). Without that true, a second use is refused.
const std::vector<cli::OptionRule> rules = {
    {"--size", "WxH", "the render size"},
    {"--quiet", nullptr, "no progress"},
    {"--tag", "T", "a tag\n(repeatable)", true},
};

// Writes each option as name=value; in the order read, so a flag shows up as "--quiet=;". Reading
// starts at index from, and a refusal comes back as its message after "error: ".
std::string given(const Args& args, std::size_t from = 0) {
    std::vector<cli::GivenOption> options;
    std::string error;
    if (!cli::readOptions(args, from, rules, options, &error)) return "error: " + error;
    std::string text;
    for (const auto& [name, value] : options) text += name + "=" + value + ";";
    return text;
}

TEST(OptionTable, ReadsBothFormsInOrder) {
    const struct {
        Args args;
        std::string read;
    } cases[] = {
        {{}, ""},
        {{"--size", "8x8", "--quiet"}, "--size=8x8;--quiet=;"},
        {{"--size=8x8"}, "--size=8x8;"},
        {{"--size="}, "--size=;"},  // given empty is given
        {{"--size=a=b"}, "--size=a=b;"},
        // The next argument is the value whatever it looks like.
        {{"--size", "--quiet"}, "--size=--quiet;"},
        {{"--size", "-odd name"}, "--size=-odd name;"},
        {{"--tag", "a", "--tag=b"}, "--tag=a;--tag=b;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(given(c.args), c.read) << ::testing::PrintToString(c.args);
    }
    // Starting at index 1 skips "render", which would otherwise be refused as an unexpected
    // argument.
    EXPECT_EQ(given({"render", "--quiet"}, 1), "--quiet=;") << "a command before the options";
}

// A lone "-" counts as an argument but "--" as an unknown option, with no special meaning. An
// unknown option is quoted without its "=1", and a newline in it is shown as an escape so that the
// message stays on one line.
TEST(OptionTable, RefusesInOneLine) {
    const struct {
        Args args;
        std::string error;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus' (see --help)"},
        {{"--bogus=1"}, "unknown option '--bogus' (see --help)"},
        {{"-q"}, "unknown option '-q' (see --help)"},
        {{"--"}, "unknown option '--' (see --help)"},
        {{"-"}, "unexpected argument '-' (see --help)"},
        {{"stray"}, "unexpected argument 'stray' (see --help)"},
        {{""}, "unexpected argument '' (see --help)"},
        {{"--size"}, "--size needs a value"},
        {{"--quiet=yes"}, "--quiet takes no value"},
        {{"--quiet="}, "--quiet takes no value"},
        {{"--quiet", "--quiet"}, "--quiet given more than once"},
        {{"--size=1x1", "--size", "2x2"}, "--size given more than once"},
        {{"--size", "1x1", "x"}, "unexpected argument 'x' (see --help)"},
        {{"--bo\ngus"}, "unknown option '--bo\\ngus' (see --help)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(given(c.args), "error: " + c.error) << ::testing::PrintToString(c.args);
    }
}

// Only the exact words count, wherever they stand, so "--help=1" and "--size=--help" are left to
// the option reader.
TEST(OptionTable, HelpAndVersionWinOverAnyMistake) {
    const struct {
        Args args;
        cli::Request request;
    } cases[] = {
        {{}, cli::Request::Run},
        {{"--bogus", "--help"}, cli::Request::Help},
        {{"-h", "--size"}, cli::Request::Help},
        {{"stray", "--version"}, cli::Request::Version},
        {{"--version", "--help"}, cli::Request::Version},  // the first decides
        {{"--help", "--version"}, cli::Request::Help},
        {{"--help=1"}, cli::Request::Run},  // not the option: refused as given
        {{"--size=--help"}, cli::Request::Run},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::helpOrVersion(c.args), c.request) << ::testing::PrintToString(c.args);
    }
}

// "  --size WxH" takes 12 characters and is padded to column 16. "  --keyframe-interval N" takes
// 23, so its text starts on the next line, and line breaks within a text return to the same
// column.
TEST(OptionTable, HelpListsTheRulesInAColumn) {
    const std::vector<cli::OptionRule> table = {
        {"--size", "WxH", "the render size"},
        {"--keyframe-interval", "N", "a key frame every N frames,\ncounted from the first"},
        {"--quiet", nullptr, "no progress"},
    };
    EXPECT_EQ(cli::helpList(table, 16),
              "  --size WxH    the render size\n"
              "  --keyframe-interval N\n"
              "                a key frame every N frames,\n"
              "                counted from the first\n"
              "  --quiet       no progress\n");
}

}  // namespace
