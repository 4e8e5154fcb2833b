/*
 * Runs one pass of a piece and feeds its program the frame's values. start has to come before the
 * first run; run copies in the previous picture, lends the frame to onPassUniforms for the length
 * of the drawing, and then takes it back. rebuildProgram reads the declared inputs out of the
 * program text, and onPassUniforms uses that list to report the size of each bound texture.
 */
#include "PlayPass.h"

#include "ofGLConstants.h"

#include <string>

namespace {

// "iChannel2" -> 2; -1 for any other name.
int channelOf(const std::string& sampler) {
    static const std::string prefix = "iChannel";
    // Exactly one character may follow the prefix, so "iChannel10" is refused instead of being
    // read as channel 0.
    if (sampler.size() != prefix.size() + 1 || sampler.compare(0, prefix.size(), prefix) != 0) return -1;
    const int n = sampler.back() - '0';
    return n >= 0 && n < PassProgram::channels ? n : -1;
}

const std::array<std::string, PassProgram::channels>& channelResolutionNames() {
    // Built once, because these names are looked up on each run and would otherwise be assembled
    // again every frame.
    static const std::array<std::string, PassProgram::channels> names = {
        "iChannelResolution[0]", "iChannelResolution[1]", "iChannelResolution[2]", "iChannelResolution[3]"};
    return names;
}

const std::array<std::string, PassProgram::channels>& channelTimeNames() {
    static const std::array<std::string, PassProgram::channels> names = {"iChannelTime[0]", "iChannelTime[1]",
                                                                         "iChannelTime[2]", "iChannelTime[3]"};
    return names;
}

}  // namespace

PlayPass::PlayPass(std::string name) : passName(std::move(name)) {
    fragmentCode = placeholder;
    // Float texels keep negative values and values above 1, which a pass may store for its next
    // frame.
    internalFormat = GL_RGBA32F;
}

const ofTexture* PlayPass::previousFrame() const { return inputCount >= 1 ? &inputs[0].getTexture() : nullptr; }

void PlayPass::start(int w, int h) {
    allocate(w, h);
    pair.clear(0);
    // The first swap after allocate exchanges nothing: spent here, so that
    // from the first frame on each run publishes what it drew.
    swap();
}

void PlayPass::run(const Frame& frame) {
    // Before runPasses the pass's texture still holds the last picture, which is the one to feed
    // back.
    if (inputCount >= 1) setInput(getTexture(), 0);
    current = &frame;
    runPasses();
    // The frame belongs to the caller and may be gone after run, so the pointer is not kept.
    current = nullptr;
}

bool PlayPass::rebuildProgram() {
    const bool linked = ofxFXObject::rebuildProgram();
    // Read again at each rebuild, since an edited text may declare other inputs. resolutionNames
    // is refilled in the same order, because onPassUniforms uses one index for both lists.
    declaredInputs = PassProgram::inputsOf(fragmentCode);
    resolutionNames.clear();
    for (const PassInput& input : declaredInputs) resolutionNames.push_back(input.sampler + "Resolution");
    return linked;
}

void PlayPass::onPassUniforms() {
    // Outside run there is no frame to take values from.
    if (!current) return;
    const Frame& f = *current;
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    program.setUniform3f("iResolution", w, h, 1.0f);
    program.setUniform1f("iTime", f.time);
    program.setUniform1f("iTimeDelta", f.delta);
    program.setUniform1f("iFrameRate", f.frameRate);
    program.setUniform1i("iFrame", f.frame);
    program.setUniform4f("iMouse", f.mouse[0], f.mouse[1], f.mouse[2], f.mouse[3]);
    program.setUniform4f("iDate", f.date[0], f.date[1], f.date[2], f.date[3]);
    program.setUniform1f("iSampleRate", f.sampleRate);
    for (const auto& name : channelTimeNames()) program.setUniform1f(name, f.time);
    program.setUniform1f("u_time", f.time);
    program.setUniform1f("u_delta", f.delta);
    program.setUniform1i("u_frame", f.frame);
    program.setUniform2f("u_resolution", w, h);
    program.setUniform2f("u_mouse", f.pointerX, f.pointerY);
    program.setUniform4f("u_date", f.date[0], f.date[1], f.date[2], f.date[3]);
    // The size of what each sampler reads: iChannelResolution[n] for the
    // channels (0 for one that reads nothing), NAMEResolution for another.
    std::array<bool, PassProgram::channels> channelSet{};
    for (std::size_t i = 0; i < declaredInputs.size(); ++i) {
        // Null when nothing is bound under that name, which gives a size of 0 x 0.
        const ofTexture* texture = boundTexture(declaredInputs[i].sampler);
        const float tw = texture ? texture->getWidth() : 0.0f;
        const float th = texture ? texture->getHeight() : 0.0f;
        if (const int channel = channelOf(declaredInputs[i].sampler); channel >= 0) {
            // A 640 x 360 texture on iChannel2 sets iChannelResolution[2] to (640, 360, 1); on a
            // sampler called noise it sets noiseResolution to (640, 360).
            program.setUniform3f(channelResolutionNames()[static_cast<std::size_t>(channel)], tw, th, 1.0f);
            channelSet[static_cast<std::size_t>(channel)] = true;
        } else {
            program.setUniform2f(resolutionNames[i], tw, th);
        }
    }
    for (int channel = 0; channel < PassProgram::channels; ++channel) {
        // Channels the program does not declare get zeros in all three places, while a declared
        // one has 1 in the third.
        if (!channelSet[static_cast<std::size_t>(channel)]) {
            program.setUniform3f(channelResolutionNames()[static_cast<std::size_t>(channel)], 0.0f, 0.0f, 0.0f);
        }
    }
}

const ofTexture* PlayPass::boundTexture(const std::string& sampler) const {
    for (const auto& [name, texture] : namedInputs) {
        if (name == sampler) return texture;
    }
    return nullptr;
}
