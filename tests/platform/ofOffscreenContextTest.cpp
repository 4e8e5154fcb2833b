#include "ofOffscreenContext.h"
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>

namespace {
// Runs in a fresh copy of the test process (GLFW not yet initialised there):
// prints the error and exits 3 when creation fails as it should.
[[noreturn]] void createAndReport() {
    std::string error;
    auto context = ofOffscreenContext::create(16, 16, &error);
    std::cerr << "error=" << error << "\n";
    std::exit(context ? 0 : 3);
}
}

TEST(ofOffscreenContextDeathTest, NamesWhatIsMissingWhenNoUsableContext) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        const char* variable;
        const char* value;
        const char* says;
    };
    for (const Case& c : {Case{"no display", "DISPLAY", nullptr, "DISPLAY"},
                          Case{"GL 2.0", "MESA_GL_VERSION_OVERRIDE", "2.0", "OpenGL 2.1"},
                          Case{"no float targets", "MESA_EXTENSION_OVERRIDE", "-GL_ARB_texture_float",
                               "float render targets"}}) {
        SCOPED_TRACE(c.name);
        const char* previous = std::getenv(c.variable);
        const std::string saved = previous ? previous : "";
        if (c.value) setenv(c.variable, c.value, 1); else unsetenv(c.variable);
        // With the extension gone, a context of version 3.0 or newer still has float targets.
        if (std::string(c.variable) == "MESA_EXTENSION_OVERRIDE") setenv("MESA_GL_VERSION_OVERRIDE", "2.1", 1);
        EXPECT_EXIT(createAndReport(), ::testing::ExitedWithCode(3), c.says);
        unsetenv("MESA_GL_VERSION_OVERRIDE");
        if (previous) setenv(c.variable, saved.c_str(), 1); else unsetenv(c.variable);
    }
}

TEST(ofOffscreenContextTest, GivesAHiddenContextOfTheRequestedSize) {
    std::string error;
    auto context = ofOffscreenContext::create(32, 24, &error);
    ASSERT_TRUE(context) << error;
    EXPECT_EQ(context->getWidth(), 32);
    EXPECT_EQ(context->getHeight(), 24);
}
