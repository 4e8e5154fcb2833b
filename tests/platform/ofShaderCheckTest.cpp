/*
 * Gives small fragment shader texts to ofCheckShaderSource() and checks its verdict, its one-line
 * reason and its silence in the log. The check goes as far as linking, since a text without main()
 * is refused only there. Live object counts taken before and after show that it leaves no shader
 * or program behind.
 */
#include "GLTestContext.h"
#include "ofGLConstants.h"
#include "ofGLObject.h"
#include "ofShaderCheck.h"

#include <gtest/gtest.h>

namespace {

class ofShaderCheckTest : public GLTest {};

TEST_F(ofShaderCheckTest, SaysWhyATextDoesNotBuildAndLogsNothing) {
    const struct {
        const char* what;
        const char* text;
        bool builds;
        const char* said;  // part of the driver's first error line
    } cases[] = {
        {"a program", "uniform float time;\nvoid main() { gl_FragColor = vec4(time); }\n", true, ""},
        {"a syntax error on line 3", "uniform float time;\nvoid main() {\n    gl_FragColor = vec4(time)\n}\n", false, "0:4"},
        {"an unknown name on line 2", "void main() {\n  gl_FragColor = vec4(nothing);\n}\n", false, "0:2"},
        {"no main, which only the link sees", "float f() { return 1.0; }\n", false, "main"},
    };
    const int programs = ofGLLiveObjectCount(ofGLKind::Program);
    const int shaders = ofGLLiveObjectCount(ofGLKind::Shader);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        std::string error;
        EXPECT_EQ(ofCheckShaderSource(GL_FRAGMENT_SHADER, c.text, &error), c.builds);
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        if (!c.builds) {
            EXPECT_NE(error.find("error"), std::string::npos) << error;
        }
        EXPECT_TRUE(log.lines().empty()) << log.dump();
    }
    EXPECT_EQ(ofGLLiveObjectCount(ofGLKind::Program), programs) << "the trial program is gone";
    EXPECT_EQ(ofGLLiveObjectCount(ofGLKind::Shader), shaders);
}

} // namespace
