/*
 * Runs a fragment shader over a pair of off-screen buffers, feeding each pass the result of the
 * one before. allocate() must come before inputs and passes: it makes the pair, fills in default
 * code where none is set, counts the inputs the fragment code mentions and builds the program.
 * Callers then fill inputs with setInput() or between beginInput() and endInput(), or attach
 * outside textures by name, and run the passes; draw() and getTexture() read the pair's target.
 * New code is first tried in a separate program, then goes through the same rebuild, so the input
 * buffers follow the code.
 */
#include "ofxFXObject.h"
#include "ofClock.h"
#include "ofGLConstants.h"
#include "ofGraphics.h"
#include "ofWindowState.h"
#include "ofLog.h"
#include <algorithm>
#include <array>
#include <string_view>

namespace {

constexpr int maxInputs = 10;

// The per-input uniform names, built once so that a pass creates no strings.
std::array<std::string, maxInputs> numberedNames(const char* prefix) {
    std::array<std::string, maxInputs> names;
    for (int i = 0; i < maxInputs; ++i) {
        names[i] = prefix + std::to_string(i);
    }
    return names;
}

const std::array<std::string, maxInputs>& texNames() {
    static const std::array<std::string, maxInputs> names = numberedNames("tex");
    return names;
}

const std::array<std::string, maxInputs>& sizeNames() {
    static const std::array<std::string, maxInputs> names = numberedNames("size");
    return names;
}

// tex0, tex1, ... are looked for as plain substrings, so a mention in a
// comment or inside a longer name (tex10 contains tex1) counts too.
int32_t countInputs(std::string_view code) {
    // Counts up from tex0 and stops at the first name not found: code with tex0, tex1 and tex3
    // gives 2, and tex3 gets no buffer.
    int32_t count = 0;
    while (count < maxInputs && code.find(texNames()[count]) != std::string_view::npos) {
        ++count;
    }
    // Code that reads only backbuffer still gets one input, which runPasses() hands to its first
    // pass under that name.
    if (count == 0 && code.find("backbuffer") != std::string_view::npos) {
        count = 1;
    }
    return count;
}

const char* const builtinProgrammableVertex =
    "#version 150\n"
    "void main(void) { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }";

}  // namespace

ofxFXObject::ofxFXObject() = default;

ofxFXObject::~ofxFXObject() {
    // Input buffers go first, then (as members, in reverse declaration
    // order) the strings, the program and the pair.
    inputs.reset();
    inputCount = 0;
}

// Tells an effect that was never allocated, which is logged, from one allocated below 1 x 1, which
// passes here and is caught by hasBuffers().
bool ofxFXObject::requireAllocated(const char* module) const {
    if (pair.target != nullptr) {
        return true;
    }
    ofLogError(module, "the effect has no buffers; call allocate() first");
    return false;
}

// Dereferences the target, so requireAllocated() has to have passed first.
bool ofxFXObject::hasBuffers() const { return pair.target->isAllocated(); }

// Below 1 x 1 the target is an unallocated framebuffer, whose texture is
// empty: nothing samples or draws it.
ofTexture& ofxFXObject::getTexture() {
    if (!requireAllocated("ofxFXObject::getTexture()")) {
        return noTexture;
    }
    return pair.target->getTexture();
}

const ofTexture& ofxFXObject::getTexture() const {
    if (!requireAllocated("ofxFXObject::getTexture()")) {
        return noTexture;
    }
    return pair.target->getTexture();
}

void ofxFXObject::setTextureEnabled(bool) {}

bool ofxFXObject::isTextureEnabled() const {
    return true;
}

void ofxFXObject::allocate(int32_t newWidth, int32_t newHeight) {
    width = newWidth;
    height = newHeight;
    pair.allocate(width, height, internalFormat);
    rebuildProgram();
}

void ofxFXObject::allocate(int32_t newWidth, int32_t newHeight, int32_t newInternalFormat) {
    internalFormat = newInternalFormat;
    allocate(newWidth, newHeight);
}

// Fills only the empty texts, so code that was set earlier survives every rebuild. A default, once
// chosen, is stored like any other code and is not chosen again.
void ofxFXObject::selectDefaultCode() {
    const bool programmable = ofIsGLProgrammableRenderer();
    if (fragmentCode.empty()) {
        fragmentCode = programmable ? programmableFragmentDefault : fixedFragmentDefault;
    }
    if (!vertexCode.empty()) {
        return;
    }
    if (programmable) {
        vertexCode = programmableVertexDefault;
        if (vertexCode.empty()) {
            vertexCode = builtinProgrammableVertex;
        }
    } else {
        vertexCode = fixedVertexDefault;
    }
}

bool ofxFXObject::rebuildProgram() {
    selectDefaultCode();

    const int32_t count = countInputs(fragmentCode);
    // Input buffers are replaced only when their number or size changes. Otherwise what was drawn
    // into them survives a rebuild, such as a shader reload that keeps the same inputs.
    bool recreate = count != inputCount;
    if (!recreate && inputCount > 0) {
        recreate = inputs[0].getWidth() != static_cast<float>(width) ||
                   inputs[0].getHeight() != static_cast<float>(height);
    }
    if (recreate) {
        inputs.reset();
        inputCount = count;
        if (count > 0) {
            inputs = std::make_unique<ofFbo[]>(count);
        }
        for (int32_t j = 0; j < inputCount; ++j) {
            prepareTarget(inputs[j], width, height, internalFormat);
        }
    }

    program.unload();
    program.setLogErrors(logProgramErrors);
    program.setupShaderFromSource(GL_FRAGMENT_SHADER, fragmentCode, "");
    if (!vertexCode.empty()) {
        program.setupShaderFromSource(GL_VERTEX_SHADER, vertexCode, "");
    }
    programOk = program.linkProgram();
    programError = program.getError();
    return programOk;
}

// A new framebuffer's contents are undefined, so it is cleared to transparent black before
// anything can sample it.
void ofxFXObject::prepareTarget(ofFbo& buffer, int32_t bufferWidth, int32_t bufferHeight, int32_t format) {
    buffer.allocate(bufferWidth, bufferHeight, format, 0);
    // At a size below 1 the framebuffer has logged and stays unallocated.
    if (!buffer.isAllocated()) {
        return;
    }
    buffer.begin();
    ofClear(0.0f, 0.0f, 0.0f, 0.0f);
    buffer.end();
}

// Without buffers (allocated below 1 x 1) a pass binds and draws nothing,
// but still swaps: the pair's count follows the passes at every size.
void ofxFXObject::beginPass() {
    if (!requireAllocated("ofxFXObject::beginPass()") || !hasBuffers()) {
        return;
    }
    pair.target->begin();
    program.begin();
}

void ofxFXObject::endPass() {
    if (!requireAllocated("ofxFXObject::endPass()")) {
        return;
    }
    if (hasBuffers()) {
        drawQuad(-1.0f, -1.0f);
        program.end();
        pair.target->end();
    }
    pair.swap();
}

// For a caller that has drawn its own geometry since beginPass(); the unbinding and the swap are
// those of endPass().
void ofxFXObject::endPassWithoutDrawing() {
    if (!requireAllocated("ofxFXObject::endPassWithoutDrawing()")) {
        return;
    }
    if (hasBuffers()) {
        program.end();
        pair.target->end();
    }
    pair.swap();
}

void ofxFXObject::swap() {
    if (!requireAllocated("ofxFXObject::swap()")) {
        return;
    }
    pair.swap();
}

// A size of -1 stands for the effect's own. Texture coordinates equal the vertex positions, in
// pixels and not 0 to 1: at 640 x 480 the far corner has the coordinate (640, 480).
void ofxFXObject::drawQuad(float quadWidth, float quadHeight) {
    if (quadWidth == -1.0f) {
        quadWidth = static_cast<float>(width);
    }
    if (quadHeight == -1.0f) {
        quadHeight = static_cast<float>(height);
    }
    ofBeginQuads();
    ofTexCoord2f(0.0f, 0.0f);
    ofVertex3f(0.0f, 0.0f, 0.0f);
    ofTexCoord2f(quadWidth, 0.0f);
    ofVertex3f(quadWidth, 0.0f, 0.0f);
    ofTexCoord2f(quadWidth, quadHeight);
    ofVertex3f(quadWidth, quadHeight, 0.0f);
    ofTexCoord2f(0.0f, quadHeight);
    ofVertex3f(0.0f, quadHeight, 0.0f);
    ofEnd();
}

void ofxFXObject::draw(int32_t x, int32_t y, float drawWidth, float drawHeight) {
    if (!requireAllocated("ofxFXObject::draw()")) {
        return;
    }
    if (drawWidth == -1.0f) {
        drawWidth = static_cast<float>(width);
    }
    if (drawHeight == -1.0f) {
        drawHeight = static_cast<float>(height);
    }
    // An unallocated target (below 1 x 1) draws nothing.
    ofPushStyle();
    ofEnableAlphaBlending();
    pair.target->draw(static_cast<float>(x), static_cast<float>(y), drawWidth, drawHeight);
    ofPopStyle();
}

void ofxFXObject::setTextureUniform(const std::string& name, const ofTexture& texture, int32_t unit) {
    program.setUniformTexture(name, texture, unit);
}

void ofxFXObject::runPasses() {
    if (!requireAllocated("ofxFXObject::runPasses()")) {
        return;
    }
    ofPushStyle();
    ofSetColor(255, 255, 255, 255);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // Each pass writes the target and swaps, so the next one reads that result as the source. With
    // buffers A (target) and B, three passes write A, B, A and leave B as the target; the swap
    // after the loop makes A, the last one written, the target that draw() and getTexture() use.
    for (int32_t p = 0; p < passes; ++p) {
        if (!hasBuffers()) {
            pair.swap();
            continue;
        }
        ofFbo& out = *pair.target;
        out.begin();
        ofClear(0.0f, 0.0f, 0.0f, 255.0f);
        // With blending off the shader's output, alpha included, replaces the cleared pixels
        // instead of mixing with them.
        ofDisableBlendMode();
        program.begin();
        // The first pass starts from input 0 if there is one; later passes read the previous pass.
        // Without inputs the first pass reads what the source buffer still holds.
        const ofTexture& back = (p == 0 && inputCount >= 1) ? inputs[0].getTexture() : pair.source->getTexture();
        program.setUniformTexture("backbuffer", back, 0);
        for (int32_t i = 0; i < inputCount; ++i) {
            program.setUniformTexture(texNames()[i], inputs[i].getTexture(), i + 1);
            program.setUniform2f(sizeNames()[i], inputs[i].getWidth(), inputs[i].getHeight());
        }
        // Unit 0 is the backbuffer and the numbered inputs follow from 1. With two inputs, tex0
        // and tex1 take units 1 and 2, and the first named texture takes 3.
        int32_t unit = inputCount + 1;
        for (const auto& [name, texture] : namedInputs) {
            program.setUniformTexture(name, *texture, unit++);
        }
        program.setUniform1f("time", ofGetElapsedTimef());
        program.setUniform2f("size", w, h);
        program.setUniform2f("resolution", w, h);
        program.setUniform2f("mouse", static_cast<float>(ofGetMouseX()) / w, static_cast<float>(ofGetMouseY()) / h);
        // Called in each pass that draws, with the program bound and after the common uniforms, so
        // a value set here replaces one of those.
        onPassUniforms();
        drawQuad(-1.0f, -1.0f);
        program.end();
        out.end();
        pair.swap();
    }
    pair.swap();
    ofPopStyle();
    inputsChanged = false;
}

void ofxFXObject::onPassUniforms() {}

// Style and matrix stay pushed until endInput() is called with the same index. The effect must not
// be resized in between, since that replaces the input buffers.
void ofxFXObject::beginInput(int32_t index) {
    if (!requireAllocated("ofxFXObject::beginInput()") || !validInput(index) || !inputs[index].isAllocated()) {
        return;
    }
    ofPushStyle();
    ofPushMatrix();
    inputs[index].begin();
    ofClear(0.0f, 0.0f, 0.0f, 0.0f);
    inputsChanged = true;
}

void ofxFXObject::endInput(int32_t index) {
    // Refused like beginInput, so that an unmatched end pops nothing.
    if (!requireAllocated("ofxFXObject::endInput()") || !validInput(index) || !inputs[index].isAllocated()) {
        return;
    }
    inputs[index].end();
    ofPopMatrix();
    ofPopStyle();
}

// Stores the pointer, not a copy: the texture must outlive its entry. A null pointer removes the
// name, and setting a name again moves it to the end of the list.
void ofxFXObject::setNamedInput(const std::string& name, const ofTexture* texture) {
    auto found = std::find_if(namedInputs.begin(), namedInputs.end(), [&](const auto& input) { return input.first == name; });
    if (found != namedInputs.end()) {
        namedInputs.erase(found);
    }
    if (texture != nullptr) {
        namedInputs.emplace_back(name, texture);
    }
}

void ofxFXObject::setInput(const ofTexture& texture, int32_t index) {
    if (!requireAllocated("ofxFXObject::setInput()")) {
        return;
    }
    // Both are as documented, and both surprise: said at the verbose level.
    if (texture.getWidth() > static_cast<float>(width) || texture.getHeight() > static_cast<float>(height)) {
        ofLogVerbose("ofxFXObject::setInput()", "a larger texture grows the effect from " + std::to_string(width) +
                                                    " x " + std::to_string(height) + " to its size");
        allocate(static_cast<int32_t>(texture.getWidth()), static_cast<int32_t>(texture.getHeight()));
    }
    if (!validInput(index)) {
        ofLogVerbose("ofxFXObject::setInput()", "input " + std::to_string(index) + " dropped: the program has " +
                                                    std::to_string(inputCount) + " numbered inputs");
        return;
    }
    if (!inputs[index].isAllocated()) {
        return;
    }
    ofFbo& input = inputs[index];
    input.begin();
    ofPushStyle();
    ofClear(0.0f, 0.0f, 0.0f, 0.0f);
    // White and no blending copy the texture untinted with its alpha. It is drawn at its own size
    // from the origin, so a smaller one leaves the rest transparent.
    ofSetColor(255);
    ofDisableBlendMode();
    texture.draw(0.0f, 0.0f);
    ofPopStyle();
    input.end();
}

// An empty text leaves that stage as stored. False means either that nothing changed or that the
// build failed. After a failed trial the stored code and the current program stay in place, while
// programOk and programError describe the trial.
bool ofxFXObject::replaceCode(const std::string& fragment, const std::string& vertex) {
    if (fragment == fragmentCode && vertex == vertexCode) {
        return false;
    }
    // Only texts that build are adopted; the trial links just the stages
    // given, the rebuild combines them with the stored ones.
    ofShader trial;
    trial.setLogErrors(logProgramErrors);
    if (!fragment.empty()) {
        trial.setupShaderFromSource(GL_FRAGMENT_SHADER, fragment, "");
    }
    if (!vertex.empty()) {
        trial.setupShaderFromSource(GL_VERTEX_SHADER, vertex, "");
    }
    programOk = trial.linkProgram();
    programError = trial.getError();
    if (!programOk) {
        return false;
    }
    if (!fragment.empty()) {
        fragmentCode = fragment;
    }
    if (!vertex.empty()) {
        vertexCode = vertex;
    }
    return rebuildProgram();
}

bool ofxFXObject::loadCodeFile(const std::string& path) {
    std::string fragment;
    std::string vertex;
    {
        // This shader only reads the sources from the file; the scope releases it before
        // replaceCode() builds its own.
        ofShader loaded;
        loaded.load(path);
        fragment = loaded.getShaderSource(GL_FRAGMENT_SHADER);
        vertex = loaded.getShaderSource(GL_VERTEX_SHADER);
    }
    if (fragment.empty() && vertex.empty()) {
        ofLogError("Could not load shader from file " + path);
        return false;
    }
    const bool ok = replaceCode(fragment, vertex);
    if (ok) {
        codePath = path;
    }
    return ok;
}

bool ofxFXObject::reloadCodeFile() {
    if (codePath.empty()) {
        return false;
    }
    // loadCodeFile() takes the path by reference and assigns codePath, so it is given a copy
    // rather than the member itself.
    const std::string path = codePath;
    return loadCodeFile(path);
}

bool ofxFXObject::loadCodeForRenderer(const std::string&, const std::string& second, const std::string& third) {
    // The third path serves the programmable renderer, the second the fixed one. An empty path for
    // the renderer in use returns false without logging.
    const std::string& path = ofIsGLProgrammableRenderer() ? third : second;
    if (path.empty()) {
        return false;
    }
    return loadCodeFile(path);
}
