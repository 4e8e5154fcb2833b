/*
 * Compiles, links and drives a GLSL program, and remembers uniform values so that setting the same
 * one again costs no GL call. Stage text goes through include expansion, is compiled and attached;
 * linkProgram() then links and caches the active uniforms by name, and the setters work from that
 * cache. Everything hangs from one State object, which unload() replaces and a move leaves null,
 * hence the null checks. Setting up a stage drops the link and the cache, so linkProgram() has to
 * follow before begin() selects the program or a setter takes effect again.
 */
#include "ofShader.h"
#include "ofContentOrigin.h"
#include "ofShaderText.h"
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
#include <optional>
#include <utility>
#include <vector>

namespace {
const char* module = "ofShader";

// What the link found out about one name, and what has been sent to it since. linkProgram() makes
// fresh entries, so nothing here outlives a link.
struct Uniform {
    // glUniform* silently ignores -1, which is what GL gives for an active uniform without a
    // location, such as a member of a uniform block.
    GLint location = -1;
    GLenum type = 0;
    // The value last set, bit for bit, so that setting it again can be
    // skipped; forgotten at every link, which resets GL's values.
    bool known = false;
    // Compared along with the bits because two setters can write the same bits: a bool uniform
    // takes both setUniform1i(0) and setUniform1f(0.0f).
    GLenum setAs = 0;
    // Room for a vec4; shorter values leave the remaining words zero, so whole arrays can be
    // compared.
    std::array<std::uint32_t, 4> bits{};
    // Limits the message to one per name and link, even when the setter runs every frame.
    bool mismatchNoted = false;
};

// The GLSL name of a uniform's type, for messages.
std::string glslType(GLenum type) {
    switch (type) {
    case GL_FLOAT: return "float";
    case GL_FLOAT_VEC2: return "vec2";
    case GL_FLOAT_VEC3: return "vec3";
    case GL_FLOAT_VEC4: return "vec4";
    case GL_INT: return "int";
    case GL_INT_VEC2: return "ivec2";
    case GL_INT_VEC3: return "ivec3";
    case GL_INT_VEC4: return "ivec4";
    case GL_BOOL: return "bool";
    case GL_BOOL_VEC2: return "bvec2";
    case GL_BOOL_VEC3: return "bvec3";
    case GL_BOOL_VEC4: return "bvec4";
    case GL_FLOAT_MAT2: return "mat2";
    case GL_FLOAT_MAT3: return "mat3";
    case GL_FLOAT_MAT4: return "mat4";
    case GL_SAMPLER_2D: return "sampler2D";
    case GL_SAMPLER_CUBE: return "samplerCube";
    // Types without a case show their GL number: a GL_SAMPLER_2D_RECT uniform set as a float reads
    // "(type 35683)".
    default: return "(type " + std::to_string(type) + ")";
    }
}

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

// The length GL reports includes the terminating NUL, so 1 means an empty log just as 0 does.
std::string shaderInfoLog(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1) return "";
    std::string log(static_cast<size_t>(length), '\0');
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    // Going through c_str() ends the text at GL's terminator, which would otherwise count as a
    // last character and keep trim() from reaching the trailing newline.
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
    // Samplers belong here because GL sets them through glUniform1i, the value being the texture
    // unit.
    case GL_INT:
        switch (declared) {
        case GL_INT: case GL_BOOL:
        case GL_SAMPLER_1D: case GL_SAMPLER_2D: case GL_SAMPLER_3D: case GL_SAMPLER_CUBE:
        case GL_SAMPLER_2D_RECT: case GL_SAMPLER_1D_SHADOW: case GL_SAMPLER_2D_SHADOW:
        case GL_SAMPLER_2D_RECT_SHADOW:
            return true;
        default: return false;
        }
    // GL converts for bool uniforms: 0.0 becomes false and anything else true. An int uniform
    // given a float is refused.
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

// Packs up to four 32-bit values for comparison; bitsOf(1.0f, 0.0f) gives {0x3F800000, 0, 0, 0}.
// Bits are compared rather than floats, so a NaN set twice counts as the same value, while 0.0 and
// -0.0 count as different ones.
template <class... T>
std::array<std::uint32_t, 4> bitsOf(T... values) {
    std::array<std::uint32_t, 4> bits{};
    std::size_t i = 0;
    ((std::memcpy(&bits[i++], &values, sizeof(std::uint32_t))), ...);
    return bits;
}
}  // namespace

// All that unload() throws away. The setters are const yet change it, since a const ofShader makes
// the pointer const and not what it points to.
struct ofShader::State {
    // Shaders before the program: the program goes first on destruction.
    std::map<int, ofGLShaderObject> shaders;
    // Text after include expansion but before ofGLStageSource() has worked on it;
    // getShaderSource() returns this.
    std::map<int, std::string> sources;
    std::map<std::string, Uniform> uniforms;
    ofGLProgramObject program;
    // Made current by begin() when the real program did not link in GL, so
    // passes draw nothing instead of raising GL errors.
    ofGLProgramObject discardAll;
    ofGLShaderObject discardAllStage;
    // linkProgram() has run with at least one stage. It doesn't mean that GL accepted the link;
    // usable holds that.
    bool linked = false;
    bool usable = false;
    // Later problems don't overwrite it, so it names the cause rather than what followed from it.
    std::string firstError;
    // Emptied by a link and by takeTypeMismatches().
    std::vector<std::string> mismatches;

    // The uniform to set, or nothing when it is not active, does not take
    // the type, or already holds the value. glUniform* writes to the current
    // program: ours is made current for the call.
    Uniform* uniformToSet(const std::string& name, GLenum given, const std::array<std::uint32_t, 4>& bits) {
        // After a link that GL refused, linked is still true but the cache is empty, so the lookup
        // below is what turns the setter away.
        if (!linked) return nullptr;
        const auto found = uniforms.find(name);
        if (found == uniforms.end()) return nullptr;
        Uniform& u = found->second;
        if (!accepts(u.type, given)) {
            if (!u.mismatchNoted) {
                u.mismatchNoted = true;
                mismatches.push_back("uniform " + glslType(u.type) + " " + name + ", which is set as " +
                                     (given == GL_INT ? "an " : "a ") + glslType(given));
            }
            return nullptr;
        }
        // A value set again is the update's own even when GL already holds it.
        ofOriginRecord::uniformSet(program.id(), u.location, given == GL_INT ? static_cast<int>(bits[0]) : 0);
        if (u.known && u.setAs == given && u.bits == bits) return nullptr;
        // Noted before GL has the value, so a caller that gets the pointer must make its
        // glUniform* call; otherwise the next set of the same value would be skipped with GL still
        // holding the old one.
        u.known = true;
        u.setAs = given;
        u.bits = bits;
        ofGLState().useProgramNow(program.id());
        return &u;
    }
};

ofShader::ofShader() : state(std::make_unique<State>()) {}
// Defaulted here and not in the header because unique_ptr needs the complete State to destroy it.
// The same goes for the move members below.
ofShader::~ofShader() = default;
ofShader::ofShader(ofShader&&) noexcept = default;
ofShader& ofShader::operator=(ofShader&&) noexcept = default;

// When an include can't be expanded, it returns before touching GL: a stage of this type set up
// earlier stays attached and an earlier link stays valid.
bool ofShader::setupShaderFromSource(int type, const std::string& source, const std::string& sourceDirectoryPath) {
    // A moved-from shader has no State; this makes it usable again.
    if (!state) state = std::make_unique<State>();
    std::string error;
    const auto expanded = ofExpandShaderIncludes(source, sourceDirectoryPath, error);
    if (!expanded) {
        problem("setupShaderFromSource(): " + shortStageName(type) + " shader not set up: " + error);
        return false;
    }
    return setupExpanded(type, *expanded);
}

bool ofShader::setupShaderFromFile(int type, const std::string& filename) {
    if (!state) state = std::make_unique<State>();
    bool readable = false;
    std::string error;
    const auto expanded = ofLoadShaderText(filename, readable, error);
    // Two outcomes are told apart: readable false means the file itself could not be read,
    // readable true without text means its expansion failed, and error says why.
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

// Both setup functions end here, with the includes already expanded and state known to exist. The
// return value tells whether the stage compiled, while attaching happens either way.
bool ofShader::setupExpanded(int type, const std::string& source) {
    State& st = *state;
    // Created with the first stage and kept through later stages and links, so getProgram() keeps
    // its value until unload().
    if (!st.program) st.program = ofGLProgramObject::create();
    auto shader = ofGLShaderObject::create(type);
    if (!st.program || !shader) {
        problem("setupShaderFromSource(): could not create a " + shortStageName(type) + " shader");
        return false;
    }
    const std::string stageText = ofGLStageSource(type, source);
    // Points into stageText, which has to live until glShaderSource has copied it.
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
    // Without the detach, the old and the new stage would both be attached, and two definitions of
    // main() in one stage type fail to link.
    if (existing != st.shaders.end()) glDetachShader(st.program.id(), existing->second.id());
    glAttachShader(st.program.id(), shader.id());
    st.shaders[type] = std::move(shader);
    st.sources[type] = source;
    // From here until the next linkProgram(), begin() selects program 0 and the setters do
    // nothing, because the cached locations belong to the previous link.
    st.linked = false;
    st.uniforms.clear();
    return compiled == GL_TRUE;
}

// Stages set up earlier on this object stay: if one file can't be read, the link uses the previous
// stage of that type when there is one. With no stage at all, linkProgram() returns false.
bool ofShader::load(const std::string& path) {
    const std::string base = ofToDataPath(path);
    // Each stage that cannot be read is logged and left out; the link decides.
    setupShaderFromFile(GL_VERTEX_SHADER, base + ".vert");
    setupShaderFromFile(GL_FRAGMENT_SHADER, base + ".frag");
    return linkProgram();
}

// Links what is attached and rebuilds the uniform cache. A false return means no stage was ever
// set up; GL's own refusal is reported through problem() and getError(), with true returned.
bool ofShader::linkProgram() {
    if (!state) state = std::make_unique<State>();
    if (state->shaders.empty()) {
        problem("linkProgram(): trying to link GLSL program, but no shaders created yet");
        return false;
    }
    State& st = *state;
    const GLuint program = st.program.id();
    // The flag tells whether the program has a vertex stage of its own.
    ofGLPrepareLink(program, st.shaders.count(GL_VERTEX_SHADER) != 0);
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    const std::string log = programInfoLog(program);
    if (linked != GL_TRUE) {
        problem("linkProgram(): program " + std::to_string(program) + " failed to link: " +
                (log.empty() ? std::string("(no info log)") : log));
        // Built at the first refused link and reused for later ones.
        if (!st.discardAll) buildDiscardAll(st.discardAll, st.discardAllStage);
    } else if (!log.empty())
        ofLogVerbose(module, "linkProgram(): " + log);

    // Cleared whatever the outcome: a link may move locations and sets the uniforms back to their
    // initial values, so remembered values would wrongly suppress sets.
    st.uniforms.clear();
    ofOriginRecord::linked(program, holdsState);
    st.mismatches.clear();
    if (linked == GL_TRUE) {
        GLint count = 0, maxLength = 0;
        glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
        glGetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
        // Never empty, even when GL reports no uniforms and a maximum length of 0.
        std::vector<GLchar> buffer(static_cast<size_t>(maxLength > 0 ? maxLength : 1) + 1);
        for (GLint i = 0; i < count; ++i) {
            GLsizei length = 0;
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(program, static_cast<GLuint>(i), static_cast<GLsizei>(buffer.size()), &length, &size,
                               &type, buffer.data());
            std::string name(buffer.data(), static_cast<size_t>(length));
            // GL lists an array once, under its first element. "weights[0]" with size 3 is cached
            // as "weights" here, and the loop below adds "weights[0]", "weights[1]" and
            // "weights[2]".
            const bool array = name.size() > 3 && name.compare(name.size() - 3, 3, "[0]") == 0;
            if (array) name.resize(name.size() - 3);
            // Built-in uniforms such as gl_ModelViewMatrix are listed as active too, but have no
            // location and can't be set.
            if (name.compare(0, 3, "gl_") == 0) continue;
            const GLint location = glGetUniformLocation(program, name.c_str());
            st.uniforms[name] = Uniform{location, type};
            // The texture target the sampler reads from, or 0 for other types.
            const int sampled = type == GL_SAMPLER_2D        ? GL_TEXTURE_2D
                                : type == GL_SAMPLER_2D_RECT ? GL_TEXTURE_RECTANGLE
                                                             : 0;
            ofOriginRecord::uniformDeclared(program, location, sampled);
            // An array's elements by their own names too ("weights[2]"), the
            // first being the array's name as well.
            for (GLint element = 0; array && element < size; ++element) {
                const std::string elementName = name + "[" + std::to_string(element) + "]";
                const GLint elementLocation = glGetUniformLocation(program, elementName.c_str());
                st.uniforms[elementName] = Uniform{elementLocation, type};
                // Element 0 has the same location as the array's own name, which was declared
                // above.
                if (element > 0) ofOriginRecord::uniformDeclared(program, elementLocation, sampled);
            }
        }
    }
    // Success whenever a stage was set up, even one that failed to compile:
    // callers keep running with a program that draws nothing useful.
    st.linked = true;
    st.usable = linked == GL_TRUE;
    return true;
}

// The new State has no program, so isLoaded() turns false. The logging and holdsState settings
// live outside State and stay.
void ofShader::unload() { state = std::make_unique<State>(); }

// Expects state to exist, which the setup functions and linkProgram() see to first. The first
// problem is kept even when logging is off.
void ofShader::problem(const std::string& line) {
    if (state->firstError.empty()) state->firstError = line;
    if (logErrors) ofLogError(module, line);
}

const std::string& ofShader::getError() const {
    // Gives a moved-from shader something to return a reference to.
    static const std::string none;
    return state ? state->firstError : none;
}

bool ofShader::isLoaded() const { return state && state->linked; }

// Three cases: without a link, program 0 and thus fixed-function drawing; with a link GL accepted,
// the program; with one it refused, the discard-all program.
void ofShader::begin() const {
    if (!isLoaded()) {
        ofGLState().setProgram(0);
        return;
    }
    ofGLState().setProgram(state->usable ? state->program.id() : state->discardAll.id());
}
// Selects program 0 and not whatever was current before begin(), so a nested begin()/end() pair
// leaves the outer shader switched off.
void ofShader::end() const { ofGLState().setProgram(0); }

// This and the setters below share one pattern: uniformToSet() checks name, type and remembered
// value and makes the program current, and glUniform* follows only if it returns an entry.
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
    // An unallocated texture has no target to rely on, so its id is bound to the 2D target.
    const int target = texture.isAllocated() ? texture.getTextureTarget() : GL_TEXTURE_2D;
    ofGLState().bindTexture(textureLocation, target, texture.getTextureId());
    // The sampler receives the unit number, not the texture's id. The binding above is done
    // whether or not this finds an active uniform.
    setUniform1i(name, textureLocation);
}

std::vector<std::string> ofShader::takeTypeMismatches() const {
    // Hands the list over and leaves an empty one, so a message is returned once.
    return state ? std::exchange(state->mismatches, {}) : std::vector<std::string>();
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

// 0 until the first stage has been set up, and after unload().
unsigned ofShader::getProgram() const { return state ? state->program.id() : 0u; }
