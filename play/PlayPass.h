#pragma once
#include "PassProgram.h"
#include "ofxFXObject.h"

#include <array>
#include <string>
#include <vector>

// One pass of a piece given as files: an effect whose program is the pass's
// file as PassProgram makes it, drawn once a frame at the render size into
// float buffers. Its own previous frame is the framework's feedback: copied
// into its first input before it runs (which the program then reads as
// backbuffer, tex0 or the sampler that names the pass itself).
class PlayPass : public ofxFXObject {
public:
    // What it runs until its file is loaded: transparent black.
    static constexpr const char* placeholder = "void main() { gl_FragColor = vec4(0.0); }\n";

    // What every pass of one frame is given.
    struct Frame {
        float time = 0;   // seconds, the framework's time
        float delta = 0;  // since the update before; 0 at the first
        int frame = 0;    // the frame the time falls on
        float frameRate = 60;
        std::array<float, 4> mouse{};      // iMouse
        float pointerX = 0, pointerY = 0;  // u_mouse: the pointer, render pixels from the bottom-left
        std::array<float, 4> date{};
        float sampleRate = 44100;
    };

    explicit PlayPass(std::string name);

    const std::string& name() const { return passName; }
    // What its program reads, as the program says (PassProgram::inputsOf).
    const std::vector<PassInput>& reads() const { return declaredInputs; }
    // Its previous frame, as its program reads it; null when its program
    // reads none.
    const ofTexture* previousFrame() const;

    // Allocates at the render size: float buffers, starting transparent
    // black, as every input is before the first frame.
    void start(int width, int height);
    // One frame: its previous frame copied in when it reads it, then its pass.
    void run(const Frame& frame);

    bool rebuildProgram() override;
    void onPassUniforms() override;

private:
    const ofTexture* boundTexture(const std::string& sampler) const;

    std::string passName;
    std::vector<PassInput> declaredInputs;
    std::vector<std::string> resolutionNames;  // one per input, made once
    const Frame* current = nullptr;
};
