// What the programs say about themselves, with no display needed: --help on
// stdout with status 0, --version from the project's version, anything else
// one line on stderr and status 2.

#include "TestProcess.h"

#include "fogline_version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace {

namespace fs = std::filesystem;

// One command line and the answer expected of it. The name is used both for the case's folder and
// as the end of the test's name, so it must be unique and made of letters, digits and underscores.
struct OptionCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    int status;
    std::string stdoutStart;  // what stdout starts with ("" for nothing at all)
    std::string stderrHas;    // the one stderr line holds it ("" for no stderr)
};

// GoogleTest finds this through the argument's type and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class ProgramOptionsEndToEnd : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ProgramOptionsEndToEnd, AnswersWithoutADisplay) {
    const OptionCase& c = GetParam();
    const fs::path folder = fs::path(FOGLINE_BINARY_DIR) / "test-options" / c.name;
    // Clears what an earlier run may have left: a failed ASSERT below returns before the removal
    // at the end. The folder is the case's own, so cases run in parallel do not overwrite each
    // other's output.
    fs::remove_all(folder);
    fs::create_directories(folder);
    TestProcess::Options options;
    options.argv = {(fs::path(FOGLINE_BINARY_DIR) / c.program).string()};
    options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
    options.environment["DISPLAY"] = std::nullopt;
    options.stdoutFile = folder / "stdout";
    options.stderrFile = folder / "stderr";
    TestProcess process(options);
    ASSERT_TRUE(process.started());
    const auto status = process.waitExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, c.status);
    const std::string out = readTextFile(options.stdoutFile);
    const std::string err = readTextFile(options.stderrFile);
    // Silence needs a check of its own, since every text starts with the empty string and the
    // prefix test would pass whatever was printed.
    if (c.stdoutStart.empty()) {
        EXPECT_EQ(out, "");
    } else {
        EXPECT_EQ(out.rfind(c.stdoutStart, 0), 0u) << out;
    }
    if (c.stderrHas.empty()) {
        EXPECT_EQ(err, "");
    } else {
        // Exactly one newline: a message without its line end fails here just as a second line
        // does.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(c.stderrHas), std::string::npos) << err;
    }
    fs::remove_all(folder);
}

// A std::string, so that + joins it to the literals in the version cases.
const std::string version = FOGLINE_VERSION;

// The version cases end in a newline, which pins the whole first line, while the help cases fix
// only how the usage text begins. The function at the end names each test after its case, as in
// Programs/ProgramOptionsEndToEnd.AnswersWithoutADisplay/PieceHelp.
INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramOptionsEndToEnd,
    ::testing::Values(
        OptionCase{"PieceHelp", "fogline", {"--help"}, 0, "Usage: fogline ", ""},
        OptionCase{"PieceVersion", "fogline", {"--version"}, 0, "fogline " + version + "\n", ""},
        OptionCase{"PieceUnknown", "fogline", {"--fullscreen"}, 2, "", "'--fullscreen'"},
        OptionCase{"PieceStray", "fogline", {"x"}, 2, "", "'x'"},
        OptionCase{"BenchHelp", "fogline-bench", {"--help"}, 0, "Usage: fogline-bench ", ""},
        OptionCase{"BenchVersion", "fogline-bench", {"--version"}, 0, "fogline-bench " + version + "\n", ""},
        OptionCase{"BenchUnknown", "fogline-bench", {"--fast"}, 2, "", "'--fast'"},
        OptionCase{"BenchBadCount", "fogline-bench", {"--repeat", "0"}, 2, "", "--repeat takes a whole number"}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

}  // namespace
