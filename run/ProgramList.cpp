/*
 * Checks a piece's list of fragment programs and puts their build errors into words for the user.
 * check() comes first: the other functions here rely on its promises, following each effect
 * pointer without a test and cutting ".frag" off the file name. QuietBuilds turns off the effects'
 * own error logging for as long as it lives, while buildFailure() still gets the reason from the
 * effect.
 */
#include "ProgramList.h"

#include "OptionValues.h"
#include "ofxFXObject.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace ProgramList {

namespace {

constexpr std::string_view fragmentExtension = ".frag";

bool plainName(const std::string& name) {
    // The size test also refuses a bare ".frag", which has no name before the extension.
    if (name.size() <= fragmentExtension.size() || !name.ends_with(fragmentExtension)) return false;
    for (const char c : name) {
        // Nothing that leads elsewhere or breaks a line of a message.
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    return true;
}

// The driver's first line, in the file and line the user would edit.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

bool check(const ofxPrograms& programs, std::string* error) {
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const ofxProgram& program = programs[i];
        const std::string entry =
            "the program list's entry " + std::to_string(i + 1) + ", " + cli::quoted(program.fileName) + ", ";
        if (!plainName(program.fileName)) {
            return cli::refuse(error, entry + "is not a plain file name ending in .frag (such as rings.frag)");
        }
        if (!program.effect) return cli::refuse(error, entry + "has no effect (null)");
        // Comparing with earlier entries alone covers every pair once, and the message names the
        // later entry as the repeat.
        for (std::size_t j = 0; j < i; ++j) {
            if (programs[j].fileName == program.fileName) {
                return cli::refuse(error, entry + "names the file of entry " + std::to_string(j + 1) + " again");
            }
            if (programs[j].effect == program.effect) {
                return cli::refuse(error, entry + "names the effect of entry " + std::to_string(j + 1) + " again");
            }
        }
    }
    return true;
}

std::vector<ShaderFolder::Program> forFolder(const ofxPrograms& programs) {
    std::vector<ShaderFolder::Program> folder;
    for (const ofxProgram& program : programs) folder.push_back({program.fileName, program.effect, program.prepare});
    return folder;
}

QuietBuilds::QuietBuilds(const ofxPrograms& list) : programs(list) {
    for (const ofxProgram& program : programs) program.effect->setLogProgramErrors(false);
}

QuietBuilds::~QuietBuilds() {
    // Logging is switched on whatever it was before, not put back to an earlier setting.
    for (const ofxProgram& program : programs) program.effect->setLogProgramErrors(true);
}

std::string effectName(const ofxFXObject& effect) {
    const char* mangled = typeid(effect).name();
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence free as the deleter; if it fails, the
    // mangled name serves instead.
    const std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                           &std::free);
    return status == 0 && name ? name.get() : mangled;
}

std::string buildFailure(const ofxProgram& program) {
    const std::string& why = program.effect->getProgramError();
    if (why.empty()) return {};
    // "setupShaderFromSource(): fragment shader failed to compile: 0:3(35): error: ..."
    const std::string marker = "failed to compile: ";
    const auto at = why.find(marker);
    const std::string file =
        why.find("vertex shader") < at
            ? program.fileName.substr(0, program.fileName.size() - fragmentExtension.size()) + ".vert"
            : program.fileName;
    const std::string said = at == std::string::npos
                                 ? file + ": " + firstLine(why)
                                 : ShaderFolder::describeDriverError(file, firstLine(why.substr(at + marker.size())));
    return "the program " + program.fileName + " (" + effectName(*program.effect) + ") does not build: " + said;
}

std::vector<std::string> builtInFailures(const ofxPrograms& programs) {
    std::vector<std::string> lines;
    for (const ofxProgram& program : programs) {
        if (std::string line = buildFailure(program); !line.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace ProgramList
