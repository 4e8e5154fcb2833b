// What the programs say about their command line, the same in every one
// of them and in a piece made on the framework (the rings example, and its
// capture): --help and --version, and each mistake the same line in every
// program and in the web page's address. Each program runs as it is
// installed, without a display: all of it is answered before one is needed.

#include "TestProcess.h"
#include "WebOptions.h"

#include "fogline_version.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

namespace {

namespace fs = std::filesystem;

// One program given one command line. "web" stands for the page's address: the
// arguments are its parameter and value, read by the web build's parser.
struct Use {
    // An executable's name, "web", or one of the two "rings" forms that speakerOf() translates.
    const char* program;
    std::vector<std::string> args;
    // It also becomes part of the test's name, and is empty where the message has no place for it.
    const char* option;  // what "{}" in the message stands for
};

// One expected answer together with the uses that must all produce it, so that a wording changed
// in one program alone fails here.
struct Row {
    const char* name;
    // 0 puts the message on stdout and 2 puts it on stderr. The "web" uses start no process, so
    // nothing compares their status.
    int status;
    std::string message;  // the line after "PROGRAM: ", or what stdout starts with for status 0
    std::vector<Use> uses;
};

// 62 characters, more than the 40 a message quotes: what is left is the two dashes and 38 of the
// x's.
const std::string longName = "--" + std::string(60, 'x');
// A newline, a terminal escape sequence and a tab, each of which must reach the message as visible
// text.
const std::string hostile = "--a\n\x1b[2J\tb";

// Has to stay below the two strings above, because objects at this level of a file are initialised
// from top to bottom and the table copies them. The "{}" lets programs with different options
// share a row: fogline-bench is tried with --repeat where others are tried with --size.
const Row rows[] = {
    {"UnknownOption", 2, "unknown option '--bogus' (see --help)",
     {{"fogline", {"--bogus"}, ""},
      {"fogline-capture", {"--bogus"}, ""},
      {"fogline-farm", {"render", "--bogus"}, ""},
      {"fogline-bench", {"--bogus"}, ""},
      {"rings", {"--bogus"}, ""},
      {"rings --capture", {"--bogus"}, ""}}},
    {"ShortOption", 2, "unknown option '-q' (see --help)",
     {{"fogline", {"-q"}, ""},
      {"fogline-capture", {"-q"}, ""},
      {"fogline-farm", {"render", "-q"}, ""},
      {"fogline-bench", {"-q"}, ""},
      {"rings", {"-q"}, ""},
      {"rings --capture", {"-q"}, ""}}},
    {"StrayArgument", 2, "unexpected argument 'stray' (see --help)",
     {{"fogline", {"stray"}, ""},
      {"fogline-capture", {"stray"}, ""},
      {"fogline-farm", {"render", "stray"}, ""},
      {"fogline-bench", {"stray"}, ""},
      {"rings", {"stray"}, ""},
      {"rings --capture", {"stray"}, ""}}},
    {"LongValueIsCut", 2, "unknown option '--" + std::string(38, 'x') + "...' (see --help)",
     {{"fogline", {longName}, ""},
      {"fogline-capture", {longName}, ""},
      {"fogline-farm", {"render", longName}, ""},
      {"fogline-bench", {longName}, ""},
      {"rings", {longName}, ""}}},
    {"HostileValueIsVisible", 2, "unknown option '--a\\n\\x1b[2J\\tb' (see --help)",
     {{"fogline", {hostile}, ""},
      {"fogline-capture", {hostile}, ""},
      {"fogline-farm", {"render", hostile}, ""},
      {"fogline-bench", {hostile}, ""},
      {"rings", {hostile}, ""}}},
    {"MissingValue", 2, "{} needs a value",
     {{"fogline", {"--size"}, "--size"},
      {"fogline-capture", {"--size"}, "--size"},
      {"fogline-farm", {"render", "--size"}, "--size"},
      {"fogline-bench", {"--repeat"}, "--repeat"},
      {"rings", {"--size"}, "--size"},
      {"rings --capture", {"--size"}, "--size"}}},
    {"RepeatedOption", 2, "{} given more than once",
     {{"fogline", {"--size", "8x8", "--size=8x8"}, "--size"},
      {"fogline-capture", {"--size", "8x8", "--size=8x8"}, "--size"},
      {"fogline-farm", {"render", "--size", "8x8", "--size=8x8"}, "--size"},
      {"fogline-bench", {"--repeat", "1", "--repeat=1"}, "--repeat"},
      {"rings", {"--live", "d", "--live=d"}, "--live"},
      {"rings --capture", {"--size", "8x8", "--size=8x8"}, "--size"}}},
    {"ValueGivenToAFlag", 2, "{} takes no value",
     {{"fogline", {"--version=2"}, "--version"},
      {"fogline-capture", {"--quiet=yes"}, "--quiet"},
      {"fogline-farm", {"render", "--quiet=yes"}, "--quiet"},
      {"fogline-bench", {"--finish=yes"}, "--finish"},
      {"rings", {"--version=2"}, "--version"},
      {"rings --capture", {"--quiet=yes"}, "--quiet"}}},
    {"BadWholeNumber", 2, "{} takes a whole number from 1 to 1000, not '2.5'",
     {{"fogline-capture", {"--fps", "2.5"}, "--fps"},
      {"fogline-farm", {"render", "--fps", "2.5"}, "--fps"}}},
    {"WholeNumberOutOfRange", 2, "{} takes a whole number from 1 to 10000, not '10001'",
     {{"fogline-bench", {"--repeat", "10001"}, "--repeat"},
      {"fogline-bench", {"--capture-frames", "10001"}, "--capture-frames"}}},
    {"WholeNumberWithASign", 2, "{} takes a whole number from 0 to 51840000, not '-1'",
     {{"web", {"frame", "-1"}, "frame"}}},
    {"HugeWholeNumber", 2, "{} takes a whole number from 0 to 864000000, not '" + std::string(40, '9') + "...'",
     {{"fogline-capture", {"--first-frame", std::string(400, '9')}, "--first-frame"},
      {"fogline-farm", {"render", "--first-frame", std::string(400, '9')}, "--first-frame"}}},
    {"DecimalWithAnExponent", 2, "{} takes a number of seconds from 0 to 864000, not '1e3'",
     {{"fogline-capture", {"--start", "1e3"}, "--start"},
      {"fogline-farm", {"render", "--start", "1e3"}, "--start"},
      {"web", {"start", "1e3"}, "start"}}},
    {"DecimalNotANumber", 2, "{} takes a number of seconds from 0.1 to 3600, not 'nan'",
     {{"fogline", {"--frame-limit", "nan"}, "--frame-limit"}}},
    {"DecimalOutOfRange", 2, "{} takes a number of seconds from 0 to 864000, not '864000.5'",
     {{"fogline-capture", {"--duration", "864000.5"}, "--duration"},
      {"fogline-farm", {"render", "--duration", "864000.5"}, "--duration"},
      {"web", {"start", "864000.5"}, "start"}}},
    {"SizeTooLarge", 2, "{} takes WIDTHxHEIGHT, each from 1 to 4096, not '4097x1'",
     {{"fogline", {"--size", "4097x1"}, "--size"},
      {"fogline", {"--window", "4097x1"}, "--window"},
      {"fogline-capture", {"--size", "4097x1"}, "--size"},
      {"fogline-farm", {"render", "--size", "4097x1"}, "--size"},
      {"web", {"size", "4097x1"}, "size"},
      {"rings", {"--window", "4097x1"}, "--window"},
      {"rings --capture", {"--size", "4097x1"}, "--size"}}},
    {"SizeMalformed", 2, "{} takes WIDTHxHEIGHT, each from 1 to 4096, not '320x180x2'",
     {{"fogline", {"--size", "320x180x2"}, "--size"},
      {"fogline-capture", {"--size", "320x180x2"}, "--size"},
      {"fogline-farm", {"render", "--size", "320x180x2"}, "--size"},
      {"web", {"size", "320x180x2"}, "size"},
      {"rings", {"--size", "320x180x2"}, "--size"}}},
    {"Help", 0, "Usage: {} ",
     {{"fogline", {"--help"}, "fogline"},
      {"fogline-capture", {"--help"}, "fogline-capture"},
      {"fogline-farm", {"--help"}, "fogline-farm"},
      {"fogline-bench", {"--help"}, "fogline-bench"},
      {"rings", {"--help"}, "rings"},
      {"rings --capture", {"--help"}, "rings --capture"}}},
    {"Version", 0, "{} " FOGLINE_VERSION "\n",
     {{"fogline", {"--version"}, "fogline"},
      {"fogline-capture", {"--version"}, "fogline-capture"},
      {"fogline-farm", {"--version"}, "fogline-farm"},
      {"fogline-bench", {"--version"}, "fogline-bench"}}},
    // Asking for help gets it, whatever else is wrong on the line.
    {"HelpBeatsAMistake", 0, "Usage: {} ",
     {{"fogline", {"--bogus", "--size", "0x0", "--help"}, "fogline"},
      {"fogline-capture", {"--bogus", "--size", "0x0", "-h"}, "fogline-capture"},
      {"fogline-farm", {"render", "--bogus", "--size", "0x0", "--help"}, "fogline-farm"},
      {"fogline-bench", {"--bogus", "--repeat", "0", "-h"}, "fogline-bench"},
      {"rings", {"--bogus", "--size", "0x0", "--help"}, "rings"},
      {"rings --capture", {"--bogus", "--size", "0x0", "-h"}, "rings --capture"}}},
    {"VersionBeatsAMistake", 0, "{} " FOGLINE_VERSION "\n",
     {{"fogline", {"stray", "--version"}, "fogline"},
      {"fogline-capture", {"stray", "--version"}, "fogline-capture"},
      {"fogline-farm", {"stray", "--version"}, "fogline-farm"},
      {"fogline-bench", {"stray", "--version"}, "fogline-bench"}}},
    // A piece on the framework names itself, and the framework's version.
    {"VersionOfAPiece", 0, "{} (Fogline " FOGLINE_VERSION ")\n",
     {{"rings", {"--version"}, "rings"}, {"rings --capture", {"--version"}, "rings"}}},
    {"VersionOfAPieceBeatsAMistake", 0, "{} (Fogline " FOGLINE_VERSION ")\n",
     {{"rings", {"stray", "--version"}, "rings"}, {"rings --capture", {"--bogus", "--version"}, "rings"}}},
};

// Who answers for a program of the table: its executable, the arguments
// before the table's, and the words its lines start with.
struct Speaker {
    std::string executable;
    std::vector<std::string> leading;
    // Put before ": " and the message when a refusal is compared; the successful answers carry the
    // program's name inside their own text.
    std::string says;
};

// "rings --capture" is the rings executable with --capture put before the use's arguments, and its
// refusals start with "rings: --capture". Any other name is the executable's own and speaks for
// itself.
Speaker speakerOf(const std::string& program) {
    if (program == "rings") return {"fogline-example-rings", {}, "rings"};
    if (program == "rings --capture") return {"fogline-example-rings", {"--capture"}, "rings: --capture"};
    return {program, {}, program};
}

// One row paired with one of its uses, the parameter of a single test. The pointers lead into the
// table above, which lives as long as the program, so copies of a case stay valid.
struct Case {
    std::string name;
    const Row* row;
    const Use* use;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Flattens the table into one case for each use, so that every program passes or fails under a
// name of its own.
std::vector<Case> cases() {
    std::vector<Case> all;
    // Both loops must go by reference, because the addresses of row and use are kept: with copies
    // they would dangle once the loop moved on.
    for (const auto& row : rows) {
        for (const auto& use : row.uses) {
            // The option is needed to keep names unique: SizeTooLarge has two uses for fogline,
            // --size and --window.
            std::string name = std::string(row.name) + "_" + use.program + "_" + use.option;
            for (char& c : name) {
                // GoogleTest takes only letters, digits and underscores here:
                // "MissingValue_fogline-capture_--size" becomes
                // "MissingValue_fogline_capture___size". The cast is needed because isalnum is
                // undefined for a negative char.
                if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
            }
            all.push_back({name, &row, &use});
        }
    }
    return all;
}

std::string expected(const Case& c) {
    std::string text = c.row->message;
    // Only the first "{}" is replaced, which is enough as no message has two: "{} needs a value"
    // with --repeat gives "--repeat needs a value". A message without one is returned as it is.
    if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, c.use->option);
    return text;
}

class ProgramOptionsEndToEnd : public ::testing::TestWithParam<Case> {};

// A use of the web page is parsed within the test and ends there. Any other runs its executable
// with stdout and stderr going to separate files, which are compared after it has exited.
TEST_P(ProgramOptionsEndToEnd, GiveTheSameLineInEveryProgram) {
    const Case& c = GetParam();
    if (std::string(c.use->program) == "web") {
        // Both elements are indexed below, so a row with another number of arguments must stop
        // here.
        ASSERT_EQ(c.use->args.size(), 2u);
        WebOptions options;
        std::string error;
        EXPECT_FALSE(WebOptions::parse({{c.use->args[0], c.use->args[1]}}, options, &error));
        EXPECT_EQ(error, expected(c));
        return;
    }
    // The case's name is unique and made only of characters fit for a folder, so tests run side by
    // side do not share their output files.
    const fs::path folder = fs::path(FOGLINE_BINARY_DIR) / "test-program-options" / c.name;
    // A failed ASSERT returns before the removal at the end, so an earlier run may have left its
    // files here.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const Speaker speaker = speakerOf(c.use->program);
    TestProcess::Options options;
    options.argv = {(fs::path(FOGLINE_BINARY_DIR) / speaker.executable).string()};
    // The leading arguments go before the table's own: "rings --capture" with --size runs as
    // fogline-example-rings --capture --size.
    options.argv.insert(options.argv.end(), speaker.leading.begin(), speaker.leading.end());
    options.argv.insert(options.argv.end(), c.use->args.begin(), c.use->args.end());
    options.environment["DISPLAY"] = std::nullopt;
    options.stdoutFile = folder / "stdout";
    options.stderrFile = folder / "stderr";
    TestProcess process(options);
    ASSERT_TRUE(process.started());
    const auto status = process.waitExit();
    // Without an exit status there is nothing to compare, and the optional is dereferenced next.
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, c.row->status);
    // Read only after the exit, when the program has written all it is going to write.
    const std::string out = readTextFile(options.stdoutFile);
    const std::string err = readTextFile(options.stderrFile);
    if (c.row->status == 0) {
        // Only the start is compared, since a help text goes on after "Usage: fogline ". The whole
        // output is printed on a mismatch.
        EXPECT_EQ(out.rfind(expected(c), 0), 0u) << out;
        EXPECT_EQ(err, "");
    } else {
        EXPECT_EQ(out, "");
        // The whole text must match, so a second line or a missing newline fails as well. For
        // "rings --capture" and a missing value it is "rings: --capture: --size needs a value" and
        // a newline.
        EXPECT_EQ(err, speaker.says + ": " + expected(c) + "\n");
    }
    fs::remove_all(folder);
}

// The last argument names each test after its case instead of a running number, so a single one
// can be picked by filter, such as one ending in Version_fogline_fogline.
INSTANTIATE_TEST_SUITE_P(Programs, ProgramOptionsEndToEnd, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
