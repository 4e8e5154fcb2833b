// Where no process can try a text, it is built in the session: a driver that
// crashes on it then ends the session, but not without a word.
#include "GLTestContext.h"
#include "ProgramTrial.h"

#include <gtest/gtest.h>

namespace {

class ProgramTrialTest : public GLTest {};

// An expression nested a quarter of a million deep: the compiler recurses
// through it until its stack runs out.
std::string deepExpression() {
    std::string text = "void main() {\n    float x = 1.0";
    for (int i = 0; i < 250'000; ++i) text += "+1.0";
    return text + ";\n    gl_FragColor = vec4(x);\n}\n";
}

TEST_F(ProgramTrialTest, ACrashBuildingInTheSessionSaysWhichFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own handler reports the overflow, in its words";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ShaderFolder::Check check = checkApart("/nonexistent/fogline");
    std::string stage, why;
    // A text that builds is built here, after one warning.
    EXPECT_TRUE(check.now("fade.frag", "void main() { gl_FragColor = vec4(1.0); }\n", "", &stage, &why)) << why;
    EXPECT_DEATH(check.now("lens.frag", deepExpression(), "", &stage, &why),
                 "\\[error\\] shaders: lens\\.frag: the driver crashed building it in the session \\(it could not be "
                 "tried apart: ");
}

} // namespace
