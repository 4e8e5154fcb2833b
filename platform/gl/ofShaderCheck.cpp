/*
 * Tests whether one stage's text compiles and links, using a shader and a program of its own that
 * go away on return. The text passes through ofGLStageSource() and ofGLPrepareLink() as it does in
 * ofShader, so the driver judges the same text it would get there. Each failing step leaves
 * through fail(), which reduces the driver's log to one line.
 */
#include "ofShaderCheck.h"

#include "ofGL.h"
#include "ofGLBackend.h"
#include "ofGLObject.h"

#include <cctype>
#include <sstream>

namespace {

std::string infoLog(GLuint object, bool program) {
    GLint length = 0;
    program ? glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length) : glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // The length includes the terminating NUL, so 1 is an empty log.
    if (length <= 1) return "";
    std::string log(static_cast<size_t>(length), '\0');
    program ? glGetProgramInfoLog(object, length, nullptr, log.data()) : glGetShaderInfoLog(object, length, nullptr, log.data());
    return log.c_str();
}

// The first line that says "error", else the first with any text.
std::string firstErrorLine(const std::string& log) {
    std::istringstream lines(log);
    std::string first;
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        // Kept as the answer for logs in which no line says "error".
        if (first.empty()) first = line;
        // Lowered in a copy, so "ERROR: 0:3" is found yet returned in the driver's own case.
        std::string lower = line;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("error") != std::string::npos) return line;
    }
    return first;
}

// Returns false so that callers can report and return in one statement. error may be null;
// fallback is used when the log has no text.
bool fail(std::string* error, const std::string& log, const char* fallback) {
    if (error) {
        *error = firstErrorLine(log);
        if (error->empty()) *error = fallback;
    }
    return false;
}

} // namespace

bool ofCheckShaderSource(int type, const std::string& source, std::string* error) {
    ofGLShaderObject shader = ofGLShaderObject::create(type);
    ofGLProgramObject program = ofGLProgramObject::create();
    if (!shader || !program) return fail(error, "", "the driver could not create a program");
    const std::string stageText = ofGLStageSource(type, source);
    const char* text = stageText.c_str();
    glShaderSource(shader.id(), 1, &text, nullptr);
    glCompileShader(shader.id());
    GLint status = GL_FALSE;
    glGetShaderiv(shader.id(), GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE) return fail(error, infoLog(shader.id(), false), "does not compile (the driver gave no reason)");
    glAttachShader(program.id(), shader.id());
    // True for a vertex stage, matching what linkProgram() passes for a program that has one.
    ofGLPrepareLink(program.id(), type == GL_VERTEX_SHADER);
    glLinkProgram(program.id());
    glGetProgramiv(program.id(), GL_LINK_STATUS, &status);
    glDetachShader(program.id(), shader.id());
    if (status != GL_TRUE) return fail(error, infoLog(program.id(), true), "does not link (the driver gave no reason)");
    return true;
}
