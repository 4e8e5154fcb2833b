// What a user's or a packager's plain configure makes: the programs alone.
// The tests, and the web bundle they drive, cost many times the programs'
// build time, so they must come only when asked for.

#include "TestProcess.h"

#include <gtest/gtest.h>

#include <random>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Runs a real CMake configure in a fresh scratch folder for each case, then searches the generated
// Ninja file as text; nothing is built. A case adds its switches to a shared command line, and its
// name labels the test.
struct ConfigureCase {
    const char* name;
    std::vector<std::string> arguments;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const ConfigureCase& c, std::ostream* out) { *out << c.name; }

class ConfigureEndToEnd : public ::testing::TestWithParam<ConfigureCase> {};

TEST_P(ConfigureEndToEnd, PlainConfigureMakesOnlyThePrograms) {
    std::random_device random;
    // Process id plus a random number keeps cases running in parallel out of each other's build
    // trees.
    const fs::path scratch = fs::temp_directory_path() /
        ("fogline-configure-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    fs::create_directories(scratch);
    TestProcess::Options configure;
    configure.argv = {CMAKE_COMMAND, "-S", FOGLINE_SOURCE_DIR, "-B", (scratch / "build").string(), "-G", "Ninja"};
    for (const std::string& argument : GetParam().arguments) configure.argv.push_back(argument);
    configure.stdoutFile = scratch / "configure.log";
    // One log for both streams, so a failed configure shows its errors among the output.
    configure.stderrFile = configure.stdoutFile;
    {
        TestProcess cmake(configure);
        EXPECT_EQ(cmake.waitExit(), 0) << readTextFile(configure.stdoutFile);
    }
    const std::string rules = readTextFile(scratch / "build/build.ninja");
    for (const char* program : {"fogline", "fogline-capture", "fogline-farm"}) {
        // The colon ends the target's name: "build fogline:" does not match "build
        // fogline-capture:".
        EXPECT_NE(rules.find(std::string("build ") + program + ":"), std::string::npos) << program;
    }
    // Searched without "build " or a colon, so a mention anywhere in the rules fails.
    for (const char* unasked : {"test_platform", "fogline_web", "test_app"}) {
        EXPECT_EQ(rules.find(unasked), std::string::npos) << unasked;
    }
    // Reached after failed checks too, since EXPECT does not return; the error code keeps a failed
    // removal from throwing.
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

INSTANTIATE_TEST_SUITE_P(Switches, ConfigureEndToEnd,
                         ::testing::Values(ConfigureCase{"Default", {}},
                                           ConfigureCase{"GoogleTestDisabled", {"-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"}},
                                           ConfigureCase{"TestsOff", {"-DBUILD_TESTING=OFF"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
