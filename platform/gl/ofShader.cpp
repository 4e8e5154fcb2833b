#include "ofShader.h"
#include "ofGLObject.h"
#include "ofGLStateRecord.h"
#include "ofLog.h"
#include "ofTexture.h"
#include "ofUtils.h"
#include "ofGL.h"
#include "ofGLBackend.h"
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {
const char* module = "ofShader";

// Larger files are not shader text; refuse rather than read them.
constexpr std::uintmax_t maxFileSize = 16u * 1024u * 1024u;
// Include directives one expansion may follow; far more than any program
// needs, few enough that files including each other many times over (which
// never loops) cannot make us read files without end.
constexpr int maxIncludes = 1024;

struct Uniform {
    GLint location = -1;
    GLenum type = 0;
    // The value last set, bit for bit, so that setting it again can be
    // skipped; forgotten at every link, which resets GL's values.
    bool known = false;
    GLenum setAs = 0;
    std::array<std::uint32_t, 4> bits{};
};

std::string stageName(int type) {
    switch (type) {
    case GL_VERTEX_SHADER: return "GL_VERTEX_SHADER";
    case GL_FRAGMENT_SHADER: return "GL_FRAGMENT_SHADER";
    case GL_GEOMETRY_SHADER: return "GL_GEOMETRY_SHADER";
    default: return "shader type " + std::to_string(type);
    }
}

std::string shortStageName(int type) {
    switch (type) {
    case GL_VERTEX_SHADER: return "vertex";
    case GL_FRAGMENT_SHADER: return "fragment";
    case GL_GEOMETRY_SHADER: return "geometry";
    default: return "type " + std::to_string(type);
    }
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Text files only: a directory, a binary file (NUL bytes) or an oversized
// file reads as nothing.
std::optional<std::string> readTextFile(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    const auto size = fs::file_size(path, ec);
    if (ec || size > maxFileSize) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    std::string contents = text.str();
    if (contents.find('\0') != std::string::npos) return std::nullopt;
    return contents;
}

// `#pragma include "name"` or `#pragma include <name>`; the name, or nothing
// when the line is not an include directive.
std::optional<std::string> includeTarget(const std::string& line) {
    std::istringstream words(line);
    std::string hash, pragma;
    words >> hash;
    if (hash == "#") {
        words >> pragma;
    } else if (hash == "#pragma") {
        pragma = "pragma";
    } else {
        return std::nullopt;
    }
    if (pragma != "pragma") return std::nullopt;
    std::string keyword;
    words >> keyword;
    if (keyword != "include") return std::nullopt;
    std::string rest;
    std::getline(words, rest);
    rest = trim(rest);
    if (rest.size() < 2) return std::string();
    const char close = rest.front() == '"' ? '"' : rest.front() == '<' ? '>' : '\0';
    const auto end = close ? rest.find(close, 1) : std::string::npos;
    if (end == std::string::npos) return std::string();
    return rest.substr(1, end - 1);
}

fs::path identity(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : canonical;
}

// Where expansion may reach and what it records; the defaults follow any
// include and record nothing.
struct Expansion {
    fs::path root;  // canonical; empty: anywhere
    ofShaderSourceMap* map = nullptr;
    int source = 0;  // the map's number of the text being expanded
};

bool inside(const fs::path& file, const fs::path& root) {
    const auto [end, at] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    return end == root.end();
}

// Replaces include directives by the named files, resolved beside the file
// that names them. `chain` holds the files being expanded, outermost first,
// so that a file reached again through itself is caught instead of recursing
// forever. On failure returns nothing and sets error.
std::optional<std::string> expandIncludes(const std::string& source, const fs::path& directory,
                                          std::vector<fs::path>& chain, int& includesLeft, std::string& error,
                                          Expansion where = {}) {
    std::string out;
    out.reserve(source.size());
    std::istringstream lines(source);
    std::string line;
    bool first = true;
    int lineNumber = 0;
    while (std::getline(lines, line)) {
        ++lineNumber;
        if (!first) out += '\n';
        first = false;
        const auto name = includeTarget(line);
        if (!name) {
            out += line;
            if (where.map) where.map->lines.push_back({where.source, lineNumber});
            continue;
        }
        if (name->empty()) {
            error = "malformed include directive: " + trim(line);
            return std::nullopt;
        }
        if (--includesLeft < 0) {
            error = "more than " + std::to_string(maxIncludes) + " include directives";
            return std::nullopt;
        }
        const fs::path file = directory.empty() ? fs::path(*name) : directory / *name;
        const fs::path id = identity(file);
        if (!where.root.empty() && !inside(id, where.root)) {
            error = "include \"" + *name + "\" is outside the folder " + where.root.string();
            return std::nullopt;
        }
        for (const auto& open : chain) {
            if (open == id) {
                std::string loop;
                for (const auto& step : chain) loop += step.filename().string() + " -> ";
                error = "include loop: " + loop + id.filename().string();
                return std::nullopt;
            }
        }
        const auto text = readTextFile(file);
        if (!text) {
            error = "couldn't load include \"" + file.string() + "\"" +
                    (chain.empty() ? std::string() : " (included from \"" + chain.back().string() + "\")");
            return std::nullopt;
        }
        Expansion inner = where;
        if (where.map) {
            inner.source = static_cast<int>(where.map->sources.size());
            const fs::path shown = where.root.empty() ? id : id.lexically_relative(where.root);
            where.map->sources.push_back({shown.string(), where.source, lineNumber});
        }
        chain.push_back(id);
        const auto expanded = expandIncludes(*text, file.parent_path(), chain, includesLeft, error, inner);
        chain.pop_back();
        if (!expanded) return std::nullopt;
        out += *expanded;
        // The included text's lines are on record; the line that held the
        // directive goes on where the included text stops (or stays empty).
        if (where.map && (expanded->empty() || expanded->back() == '\n')) {
            where.map->lines.push_back({where.source, lineNumber});
        }
        if (out.size() > maxFileSize) {
            error = "text with its includes expanded is larger than " + std::to_string(maxFileSize >> 20) + " MB";
            return std::nullopt;
        }
    }
    if (!source.empty() && source.back() == '\n') out += '\n';
    return out;
}

std::string shaderInfoLog(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1) return "";
    std::string log(static_cast<size_t>(length), '\0');
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    return trim(log.c_str());
}

std::string programInfoLog(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1) return "";
    std::string log(static_cast<size_t>(length), '\0');
    glGetProgramInfoLog(program, length, nullptr, log.data());
    return trim(log.c_str());
}

// The glUniform call a setter makes must match the declared type, or GL
// raises GL_INVALID_OPERATION; a mismatch is skipped instead.
bool accepts(GLenum declared, GLenum given) {
    switch (given) {
    case GL_INT:
        switch (declared) {
        case GL_INT: case GL_BOOL:
        case GL_SAMPLER_1D: case GL_SAMPLER_2D: case GL_SAMPLER_3D: case GL_SAMPLER_CUBE:
        case GL_SAMPLER_2D_RECT: case GL_SAMPLER_1D_SHADOW: case GL_SAMPLER_2D_SHADOW:
        case GL_SAMPLER_2D_RECT_SHADOW:
            return true;
        default: return false;
        }
    case GL_FLOAT: return declared == GL_FLOAT || declared == GL_BOOL;
    case GL_FLOAT_VEC2: return declared == GL_FLOAT_VEC2 || declared == GL_BOOL_VEC2;
    case GL_FLOAT_VEC3: return declared == GL_FLOAT_VEC3 || declared == GL_BOOL_VEC3;
    case GL_FLOAT_VEC4: return declared == GL_FLOAT_VEC4 || declared == GL_BOOL_VEC4;
    default: return false;
    }
}

void buildDiscardAll(ofGLProgramObject& program, ofGLShaderObject& stage) {
    program = ofGLProgramObject::create();
    stage = ofGLShaderObject::create(GL_FRAGMENT_SHADER);
    const std::string text = ofGLStageSource(GL_FRAGMENT_SHADER, "void main() { discard; }\n");
    const char* source = text.c_str();
    glShaderSource(stage.id(), 1, &source, nullptr);
    glCompileShader(stage.id());
    glAttachShader(program.id(), stage.id());
    ofGLPrepareLink(program.id(), false);
    glLinkProgram(program.id());
}

template <class... T>
std::array<std::uint32_t, 4> bitsOf(T... values) {
    std::array<std::uint32_t, 4> bits{};
    std::size_t i = 0;
    ((std::memcpy(&bits[i++], &values, sizeof(std::uint32_t))), ...);
    return bits;
}
}  // namespace

struct ofShader::State {
    // Shaders before the program: the program goes first on destruction.
    std::map<int, ofGLShaderObject> shaders;
    std::map<int, std::string> sources;
    std::map<std::string, Uniform> uniforms;
    ofGLProgramObject program;
    // Made current by begin() when the real program did not link in GL, so
    // passes draw nothing instead of raising GL errors.
    ofGLProgramObject discardAll;
    ofGLShaderObject discardAllStage;
    bool linked = false;
    bool usable = false;
    std::string firstError;

    // The uniform to set, or nothing when it is not active, does not take
    // the type, or already holds the value. glUniform* writes to the current
    // program: ours is made current for the call.
    Uniform* uniformToSet(const std::string& name, GLenum given, const std::array<std::uint32_t, 4>& bits) {
        if (!linked) return nullptr;
        const auto found = uniforms.find(name);
        if (found == uniforms.end() || !accepts(found->second.type, given)) return nullptr;
        Uniform& u = found->second;
        if (u.known && u.setAs == given && u.bits == bits) return nullptr;
        u.known = true;
        u.setAs = given;
        u.bits = bits;
        ofGLState().useProgramNow(program.id());
        return &u;
    }
};

ofShader::ofShader() : state(std::make_unique<State>()) {}
ofShader::~ofShader() = default;
ofShader::ofShader(ofShader&&) noexcept = default;
ofShader& ofShader::operator=(ofShader&&) noexcept = default;

bool ofShader::setupShaderFromSource(int type, const std::string& source, const std::string& sourceDirectoryPath) {
    if (!state) state = std::make_unique<State>();
    std::vector<fs::path> chain;
    std::string error;
    int includesLeft = maxIncludes;
    const auto expanded = expandIncludes(source, fs::path(sourceDirectoryPath), chain, includesLeft, error);
    if (!expanded) {
        problem("setupShaderFromSource(): " + shortStageName(type) + " shader not set up: " + error);
        return false;
    }
    return setupExpanded(type, *expanded);
}

std::optional<std::string> ofLoadShaderText(const std::string& filename, bool& readable, std::string& error,
                                            const std::string& confineTo, ofShaderSourceMap* map) {
    const fs::path path(filename);
    const auto text = readTextFile(path);
    readable = text.has_value();
    if (!text) {
        error = "couldn't load \"" + filename + "\"";
        return std::nullopt;
    }
    std::vector<fs::path> chain{identity(path)};
    int includesLeft = maxIncludes;
    Expansion where;
    if (!confineTo.empty()) where.root = identity(fs::absolute(confineTo));
    where.map = map;
    if (map) {
        map->sources.assign(1, {path.filename().string(), -1, 0});
        map->lines.clear();
    }
    return expandIncludes(*text, path.parent_path(), chain, includesLeft, error, where);
}

bool ofShader::setupShaderFromFile(int type, const std::string& filename) {
    if (!state) state = std::make_unique<State>();
    bool readable = false;
    std::string error;
    const auto expanded = ofLoadShaderText(filename, readable, error);
    if (!readable) {
        problem("setupShaderFromFile(): couldn't load " + shortStageName(type) + " shader from \"" + filename + "\"");
        return false;
    }
    if (!expanded) {
        problem("setupShaderFromFile(): " + shortStageName(type) + " shader \"" + filename + "\" not set up: " + error);
        return false;
    }
    return setupExpanded(type, *expanded);
}

bool ofShader::setupExpanded(int type, const std::string& source) {
    State& st = *state;
    if (!st.program) st.program = ofGLProgramObject::create();
    auto shader = ofGLShaderObject::create(type);
    if (!st.program || !shader) {
        problem("setupShaderFromSource(): could not create a " + shortStageName(type) + " shader");
        return false;
    }
    const std::string stageText = ofGLStageSource(type, source);
    const char* text = stageText.c_str();
    glShaderSource(shader.id(), 1, &text, nullptr);
    glCompileShader(shader.id());
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader.id(), GL_COMPILE_STATUS, &compiled);
    const std::string log = shaderInfoLog(shader.id());
    if (compiled != GL_TRUE) {
        problem("setupShaderFromSource(): " + shortStageName(type) + " shader failed to compile: " +
                (log.empty() ? std::string("(no info log)") : log));
    } else if (!log.empty()) {
        ofLogVerbose(module, "setupShaderFromSource(): " + shortStageName(type) + " shader: " + log);
    }
    // A stage that failed to compile still counts as set up and is attached:
    // the link then goes ahead and reports success.
    const auto existing = st.shaders.find(type);
    if (existing != st.shaders.end()) glDetachShader(st.program.id(), existing->second.id());
    glAttachShader(st.program.id(), shader.id());
    st.shaders[type] = std::move(shader);
    st.sources[type] = source;
    st.linked = false;
    st.uniforms.clear();
    return compiled == GL_TRUE;
}

bool ofShader::load(const std::string& path) {
    const std::string base = ofToDataPath(path);
    // Each stage that cannot be read is logged and left out; the link decides.
    setupShaderFromFile(GL_VERTEX_SHADER, base + ".vert");
    setupShaderFromFile(GL_FRAGMENT_SHADER, base + ".frag");
    return linkProgram();
}

bool ofShader::linkProgram() {
    if (!state) state = std::make_unique<State>();
    if (state->shaders.empty()) {
        problem("linkProgram(): trying to link GLSL program, but no shaders created yet");
        return false;
    }
    State& st = *state;
    const GLuint program = st.program.id();
    ofGLPrepareLink(program, st.shaders.count(GL_VERTEX_SHADER) != 0);
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    const std::string log = programInfoLog(program);
    if (linked != GL_TRUE) {
        problem("linkProgram(): program " + std::to_string(program) + " failed to link: " +
                (log.empty() ? std::string("(no info log)") : log));
        if (!st.discardAll) buildDiscardAll(st.discardAll, st.discardAllStage);
    } else if (!log.empty())
        ofLogVerbose(module, "linkProgram(): " + log);

    st.uniforms.clear();
    if (linked == GL_TRUE) {
        GLint count = 0, maxLength = 0;
        glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
        glGetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
        std::vector<GLchar> buffer(static_cast<size_t>(maxLength > 0 ? maxLength : 1) + 1);
        for (GLint i = 0; i < count; ++i) {
            GLsizei length = 0;
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(program, static_cast<GLuint>(i), static_cast<GLsizei>(buffer.size()), &length, &size,
                               &type, buffer.data());
            std::string name(buffer.data(), static_cast<size_t>(length));
            const bool array = name.size() > 3 && name.compare(name.size() - 3, 3, "[0]") == 0;
            if (array) name.resize(name.size() - 3);
            if (name.compare(0, 3, "gl_") == 0) continue;
            st.uniforms[name] = Uniform{glGetUniformLocation(program, name.c_str()), type};
            // An array's elements by their own names too ("weights[2]"), the
            // first being the array's name as well.
            for (GLint element = 0; array && element < size; ++element) {
                const std::string elementName = name + "[" + std::to_string(element) + "]";
                st.uniforms[elementName] = Uniform{glGetUniformLocation(program, elementName.c_str()), type};
            }
        }
    }
    // Success whenever a stage was set up, even one that failed to compile:
    // callers keep running with a program that draws nothing useful.
    st.linked = true;
    st.usable = linked == GL_TRUE;
    return true;
}

void ofShader::unload() { state = std::make_unique<State>(); }

void ofShader::problem(const std::string& line) {
    if (state->firstError.empty()) state->firstError = line;
    if (logErrors) ofLogError(module, line);
}

const std::string& ofShader::getError() const {
    static const std::string none;
    return state ? state->firstError : none;
}

bool ofShader::isLoaded() const { return state && state->linked; }

void ofShader::begin() const {
    if (!isLoaded()) {
        ofGLState().setProgram(0);
        return;
    }
    ofGLState().setProgram(state->usable ? state->program.id() : state->discardAll.id());
}
void ofShader::end() const { ofGLState().setProgram(0); }

void ofShader::setUniform1i(const std::string& name, int v) const {
    if (!state) return;
    if (const Uniform* u = state->uniformToSet(name, GL_INT, bitsOf(v))) glUniform1i(u->location, v);
}

void ofShader::setUniform1f(const std::string& name, float v) const {
    if (!state) return;
    if (const Uniform* u = state->uniformToSet(name, GL_FLOAT, bitsOf(v))) glUniform1f(u->location, v);
}

void ofShader::setUniform2f(const std::string& name, float x, float y) const {
    if (!state) return;
    if (const Uniform* u = state->uniformToSet(name, GL_FLOAT_VEC2, bitsOf(x, y))) glUniform2f(u->location, x, y);
}

void ofShader::setUniform3f(const std::string& name, float x, float y, float z) const {
    if (!state) return;
    if (const Uniform* u = state->uniformToSet(name, GL_FLOAT_VEC3, bitsOf(x, y, z)))
        glUniform3f(u->location, x, y, z);
}

void ofShader::setUniform4f(const std::string& name, float x, float y, float z, float w) const {
    if (!state) return;
    if (const Uniform* u = state->uniformToSet(name, GL_FLOAT_VEC4, bitsOf(x, y, z, w)))
        glUniform4f(u->location, x, y, z, w);
}

void ofShader::setUniformTexture(const std::string& name, const ofTexture& texture, int textureLocation) const {
    if (!isLoaded()) return;
    const int target = texture.isAllocated() ? texture.getTextureTarget() : GL_TEXTURE_2D;
    ofGLState().bindTexture(textureLocation, target, texture.getTextureId());
    setUniform1i(name, textureLocation);
}

bool ofShader::isUniformActive(const std::string& name) const {
    return isLoaded() && state->uniforms.count(name) != 0;
}

std::string ofShader::getShaderSource(int type) const {
    if (state) {
        const auto found = state->sources.find(type);
        if (found != state->sources.end()) return found->second;
    }
    ofLogError(module, "No shader source for shader of type: " + stageName(type));
    return "";
}

unsigned ofShader::getProgram() const { return state ? state->program.id() : 0u; }
