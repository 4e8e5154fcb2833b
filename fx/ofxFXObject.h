#pragma once
#include "ofBaseHasTexture.h"
#include "ofFbo.h"
#include "ofShader.h"
#include "ofTexture.h"
#include "ofxSwapBuffer.h"
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Base of every image effect: a GLSL program run over a quad that covers a
// framebuffer of a swap pair, plus the input framebuffers the program may
// read. Derived effects set `passes`, `internalFormat` and `fragmentCode` in
// their constructors. Operations call one another through the virtual table,
// so a derived replacement is used everywhere.
//
// Everything must run on the thread that owns the GL context, and `allocate`
// must come before any operation that binds, draws or reads the buffers;
// before it those operations log an error and do nothing. After an
// allocation below 1 x 1 (which the framebuffers log) nothing is bound or
// drawn, while the swaps and setInput's growth go on as at any size.
class ofxFXObject : public ofBaseHasTexture {
public:
    ofxFXObject();
    ~ofxFXObject() override;
    ofxFXObject(const ofxFXObject&) = delete;
    ofxFXObject& operator=(const ofxFXObject&) = delete;

    // The colour texture of `pair.target`.
    ofTexture& getTexture() override;
    const ofTexture& getTexture() const override;
    void setTextureEnabled(bool enabled) override;  // ignored
    bool isTextureEnabled() const override;        // always true

    // Stores the size, (re)creates the pair and rebuilds the program.
    virtual void allocate(int32_t width, int32_t height);
    virtual void allocate(int32_t width, int32_t height, int32_t internalFormat);

    // Code sources. `first` is not consulted by either renderer kind.
    virtual bool loadCodeForRenderer(const std::string& first, const std::string& second, const std::string& third);
    // Loads path + ".frag" and path + ".vert"; a stage whose file is missing
    // keeps its stored text.
    virtual bool loadCodeFile(const std::string& path);
    virtual bool reloadCodeFile();
    // Adopts the non-empty texts after a trial build; false when the texts
    // are the stored ones or the trial link fails.
    virtual bool replaceCode(const std::string& fragment, const std::string& vertex);
    // Applies the default code, recounts the inputs (re-creating their
    // buffers when the count or the size changed) and compiles and links.
    virtual bool rebuildProgram();
    // The first problem of the last program build (replaceCode's trial, or
    // rebuildProgram), as the log gives it; empty when it built cleanly.
    const std::string& getProgramError() const { return programError; }
    // Whether build problems go to the log too (the default). A caller that
    // reports them itself turns it off and reads getProgramError().
    void setLogProgramErrors(bool log) { logProgramErrors = log; }

    // Inputs. Invalid indices are ignored; setInput first grows the effect
    // to a larger texture's size.
    virtual void setInput(const ofTexture& texture, int32_t index);
    virtual void beginInput(int32_t index);
    virtual void endInput(int32_t index);
    // A texture bound to the sampler `name` in every pass of runPasses,
    // after the numbered inputs, as it is at the time (nothing is copied);
    // for inputs made elsewhere, like the music (ofxMusicInput). The texture
    // must outlive the binding; null removes it.
    void setNamedInput(const std::string& name, const ofTexture* texture);

    // Renders `passes` passes, each reading the previous one as
    // "backbuffer", and leaves `target` at the newest result.
    virtual void runPasses();
    // Hook for extra uniforms, called in every pass of runPasses while the
    // program is current.
    virtual void onPassUniforms();
    // Allocates one input buffer and clears it to transparent black.
    virtual void prepareTarget(ofFbo& buffer, int32_t width, int32_t height, int32_t internalFormat);
    // A quad from (0, 0) to (width, height) with texture coordinates in
    // pixels; -1 means the effect's own size.
    virtual void drawQuad(float width, float height);

    // The pass bracket: beginPass binds `pair.target` and the program;
    // endPass draws the full quad, unbinds both and swaps the pair.
    void beginPass();
    void endPass();
    // endPass() without the quad: the bound buffer keeps what it held. For
    // passes whose result nothing ever samples or shows.
    void endPassWithoutDrawing();
    void swap();
    // Draws the output with alpha blending; -1 means the effect's own size.
    // Colour and blend mode are left as they were.
    void draw(int32_t x, int32_t y, float width = -1.0f, float height = -1.0f);
    void selectDefaultCode();
    void setTextureUniform(const std::string& name, const ofTexture& texture, int32_t unit);

    int32_t passes = 1;
    ofxSwapBuffer pair;
    std::unique_ptr<ofFbo[]> inputs;  // absent exactly when inputCount is 0
    ofShader program;
    int32_t inputCount = 0;
    int32_t internalFormat = 6408;  // GL_RGBA
    int32_t width = 0;
    int32_t height = 0;
    bool programOk = false;
    bool inputsChanged = false;
    std::string codePath;
    std::string fragmentCode;
    std::string vertexCode;
    std::string fixedFragmentDefault;
    std::string fixedVertexDefault;
    std::string programmableVertexDefault;
    std::string programmableFragmentDefault;
    std::vector<std::pair<std::string, const ofTexture*>> namedInputs;

private:
    std::string programError;
    bool logProgramErrors = true;

    // Logs one error naming `module` and returns false before the first
    // allocate.
    bool requireAllocated(const char* module) const;
    // Whether the pair's buffers exist: false after an allocation below 1 x 1.
    bool hasBuffers() const;
    bool validInput(int32_t index) const { return index >= 0 && index < inputCount; }

    // What getTexture hands out before allocate: an empty texture.
    ofTexture noTexture;
};
