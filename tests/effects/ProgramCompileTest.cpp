/*
 * Feeds the fragment shader text of six effects to the external glslangValidator and fails on a
 * bad exit status, an error or a warning. programOf builds an effect only to read its
 * fragmentCode; validate writes that text into the test directory, runs the tool on it and returns
 * exit status and output together. A second test submits a program that must be refused.
 */
#include "GLDrawing.h"
#include "ofxFrontSide.h"
#include "ofxTuringPattern.h"
#include "ofxTuringPattern_A.h"
#include "ofxTuringPattern_B.h"
#include "ofxTuringPattern_C.h"
#include "ofxTuringPattern_D.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <sys/wait.h>
#include <string>

// Real drivers are stricter than Mesa: every program text must pass the
// reference compiler as a GLSL 1.10 fragment shader (no version line means
// 1.10 with -d).
namespace {

struct Validation {
    // Stays -1 when the pipe cannot be opened or the command ends abnormally, so neither case can
    // pass for the success status 0.
    int status = -1;
    std::string output;
};

Validation validate(const TestDirectory& dir, const std::string& name, const std::string& text) {
    const std::string path = dir.write(name + ".frag", text);
    Validation result;
    // popen captures standard output only, so standard error is merged into it.
    const std::string command = "/usr/bin/glslangValidator -d '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) result.output += buffer;
    const int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

template <class Effect>
std::string programOf() {
    return Effect().fragmentCode;
}

struct Program {
    const char* name;
    std::string (*text)();
};

TEST(ProgramCompileTest, EveryProgramIsValidGlsl110) {
    const Program programs[] = {
        {"pattern", programOf<ofxTuringPattern_A>},     {"horizontal_blur", programOf<ofxTuringPattern_B>},
        {"vertical_blur", programOf<ofxTuringPattern_C>}, {"fade_band", programOf<ofxTuringPattern_D>},
        {"lens_grade", programOf<ofxTuringPattern>},    {"overlay", programOf<ofxFrontSide>},
    };
    TestDirectory dir;
    for (const Program& program : programs) {
        const Validation v = validate(dir, program.name, program.text());
        EXPECT_EQ(v.status, 0) << program.name << ":\n" << v.output;
        EXPECT_EQ(v.output.find("ERROR"), std::string::npos) << program.name << ":\n" << v.output;
        // Checked apart from the status, because a warning need not make the tool exit with a
        // failure.
        EXPECT_EQ(v.output.find("WARNING"), std::string::npos) << program.name << ":\n" << v.output;
    }
}

// The check itself must be able to fail: texture() does not exist in 1.10.
TEST(ProgramCompileTest, ValidatorRejectsANewerBuiltIn) {
    TestDirectory dir;
    const Validation v = validate(dir, "newer", "uniform sampler2D tex0;\nvoid main() { gl_FragColor = texture(tex0, vec2(0.5)); }\n");
    EXPECT_NE(v.status, 0) << v.output;
    // The status alone would not do: a tool that cannot be started also gives a non-zero one.
    EXPECT_NE(v.output.find("ERROR"), std::string::npos) << v.output;
}

}  // namespace
