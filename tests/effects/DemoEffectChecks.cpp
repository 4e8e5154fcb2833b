/*
 * Checks shader effects for the tests. One check reads an effect's fields and searches its
 * fragment text for required and forbidden strings; the other writes a text to a temporary file
 * and lets glslangValidator judge it. Both stop at the first failure and return a message that
 * describes it.
 */
#include "DemoEffectChecks.h"

#include "ofGLConstants.h"
#include "ofxFXObject.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

::testing::AssertionResult hasDemoEffectSetup(const ofxFXObject& effect, bool readsInput) {
    if (effect.passes != 1) return ::testing::AssertionFailure() << "passes " << effect.passes;
    if (effect.internalFormat != GL_RGBA32F) {
        return ::testing::AssertionFailure() << "internal format " << effect.internalFormat;
    }
    if (!effect.vertexCode.empty()) return ::testing::AssertionFailure() << "has a vertex text";
    const std::string& code = effect.fragmentCode;
    if (code.find("#version") != std::string::npos) return ::testing::AssertionFailure() << "has a version line";
    // "tex1" anywhere would give the effect a second input buffer.
    if (code.find("tex1") != std::string::npos) return ::testing::AssertionFailure() << "mentions tex1";

    std::vector<std::string> declarations = {"uniform float time;", "uniform vec3 mouse;", "uniform vec2 resolution;"};
    if (readsInput) declarations.push_back("uniform sampler2D tex0;");
    size_t previous = 0;
    for (const std::string& declaration : declarations) {
        const size_t at = code.find(declaration);
        // The search finds the first occurrence, so a later duplicate does not count. With
        // previous starting at 0, the first declaration may stand anywhere.
        if (at == std::string::npos || at < previous) {
            return ::testing::AssertionFailure() << "\"" << declaration << "\" missing or out of order";
        }
        previous = at;
    }
    if (!readsInput && code.find("tex0") != std::string::npos) {
        return ::testing::AssertionFailure() << "mentions tex0 but reads no input";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult compilesAsGlsl110Fragment(const std::string& code) {
    // The stage comes from the extension.
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("fogline-check-" + std::to_string(::getpid()) + ".frag");
    {
        // The inner block closes the stream, so the whole text is in the file before the validator
        // opens it.
        std::ofstream out(file);
        out << code;
        if (!out) return ::testing::AssertionFailure() << "cannot write " << file;
    }
    const std::string command = "glslangValidator -d '" + file.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        std::filesystem::remove(file);
        return ::testing::AssertionFailure() << "cannot run glslangValidator";
    }
    std::string output;
    std::array<char, 256> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe)) output += chunk.data();
    // This waits for the validator to exit, so the file may be removed only afterwards.
    const int status = ::pclose(pipe);
    std::filesystem::remove(file);
    // A validator that is not installed also ends here: the shell that popen starts exits with
    // 127, and its message is in output.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return ::testing::AssertionFailure() << "glslangValidator rejects the program:\n" << output;
    }
    return ::testing::AssertionSuccess();
}
