/*
 * Runs a piece's passes in order on every update, each into its own texture, and draws the last
 * one to the window. The constructor creates the passes, setup() sizes them and loads the music
 * and programs, and update() fills one shared frame record, binds each pass's inputs and runs it.
 * An index means the same pass in `pipeline` and in the piece. Pointer events are converted to
 * render pixels, counted from the bottom, before they reach the mouse state.
 */
#include "PlayApp.h"

#include "ofAppRunner.h"
#include "ofClock.h"
#include "ofGLConstants.h"
#include "ofGraphics.h"
#include "ofLog.h"
#include "ofWindowState.h"
#include "ofxTimeline.h"

#include <algorithm>
#include <limits>

namespace {

constexpr const char* module = "play";
// No music: the rate a sound channel's piece would most likely have.
constexpr float defaultSampleRate = 44100.0f;
// iDate on every clock: this day at midnight, plus the piece's time, so that
// it is a function of the update like every other value.
constexpr float dateYear = 2000.0f, dateMonth = 0.0f, dateDay = 1.0f;

// Decoded rows (top first) as an RGBA texture whose row 0 is the picture's
// bottom: sampled at fragCoord / iResolution it stands upright.
void uploadUpright(const ofDecodedImage& decoded, ofTexture& texture) {
    const auto w = static_cast<std::size_t>(decoded.width);
    const auto h = static_cast<std::size_t>(decoded.height);
    const auto channels = static_cast<std::size_t>(decoded.channels);
    std::vector<unsigned char> rgba(w * h * 4);
    for (std::size_t y = 0; y < h; ++y) {
        // Reads the source rows from last to first: with h = 3, output row 0 comes from decoded
        // row 2.
        const unsigned char* row = &decoded.pixels[(h - 1 - y) * w * channels];
        for (std::size_t x = 0; x < w; ++x) {
            const unsigned char* p = row + x * channels;
            unsigned char* q = &rgba[(y * w + x) * 4];
            // One or two channels mean grey, or grey with alpha, so the first byte fills red,
            // green and blue. Without an alpha channel the texel is opaque.
            const bool grey = channels < 3;
            q[0] = p[0];
            q[1] = grey ? p[0] : p[1];
            q[2] = grey ? p[0] : p[2];
            q[3] = channels == 4 ? p[3] : channels == 2 ? p[1] : 255;
        }
    }
    texture.allocate(decoded.width, decoded.height, GL_RGBA8);
    texture.loadData(rgba.data(), decoded.width, decoded.height, GL_RGBA);
}

}  // namespace

PlayApp::PlayApp(PlayPiece piece, Settings given) : sources(std::move(piece)), settings(given) {
    // Reads the names from `sources`, because `piece` has already been moved from. The order is
    // kept, so index i fits both lists.
    for (const auto& name : sources.piece().passes) pipeline.push_back(std::make_unique<PlayPass>(name));
}

std::vector<ShaderFolder::Program> PlayApp::programs() {
    std::vector<ShaderFolder::Program> list;
    for (std::size_t i = 0; i < pipeline.size(); ++i) {
        // The entry holds a raw pointer to the pass, and its callback holds `this`, so the list
        // must not outlive the app. The index is captured by value because the loop variable is
        // gone when the callback runs.
        list.emplace_back(PlayPiece::fileOf(pipeline[i]->name()), pipeline[i].get(),
                          [this, i](std::string& text, ofShaderSourceMap& map, std::string* error) {
                              return sources.prepare(i, text, map, error);
                          });
    }
    return list;
}

void PlayApp::setup() {
    ofDisableArbTex();  // inputs sampled with coordinates from 0 to 1
    // The render size is fixed here. A later change of the window only alters the scaling in
    // renderX(), renderY() and draw().
    width = ofGetWidth();
    height = ofGetHeight();
    for (auto& pass : pipeline) pass->start(width, height);
    const float zero[4] = {0, 0, 0, 0};
    // One transparent black texel, bound wherever an input has no texture to give.
    nothing.allocate(1, 1, GL_RGBA32F);
    nothing.loadData(zero, 1, 1, GL_RGBA);
    keys.upload();

    const PlayPiece& piece = sources.piece();
    if (!piece.music.empty()) {
        std::string why;
        // Both steps must succeed before haveMusic is set. A failure does not stop the piece:
        // textureOf() then returns null and the sampler gets the black texel.
        if (player.load(piece.pathOf(piece.music), false, &why) &&
            music.setSound(player.getSamples(), player.getSampleRate(), player.getChannels())) {
            haveMusic = true;
            player.play();
        } else {
            ofLogError(module, piece.music + ": cannot be played (" + why + "); the music input is silent");
        }
    }
    frame.frameRate = static_cast<float>(settings.fps);
    frame.sampleRate = haveMusic ? static_cast<float>(music.getSampleRate()) : defaultSampleRate;

    if (settings.loadFiles) {
        ShaderFolder folder(piece.folder, programs());
        if (settings.check) folder.setCheck(settings.check);
        if (!folder.loadAll()) {
            // The failure is stored for the caller before the app asks to end.
            if (settings.failure) *settings.failure = folder.firstFailure();
            ofExit();
        }
    }
}

const ofTexture* PlayApp::image(const std::string& file) {
    if (const auto known = images.find(file); known != images.end()) return &known->second;
    std::string why;
    const ofDecodedImage* decoded = sources.image(file, &why);
    if (!decoded) {
        // update() asks for the image on every frame, so the flag limits the message to once per
        // file. The image itself is asked for again each time.
        if (!imageFailed[file]) ofLogError(module, file + ": " + why);
        imageFailed[file] = true;
        return nullptr;
    }
    ofTexture& texture = images[file];
    uploadUpright(*decoded, texture);
    return &texture;
}

const ofTexture* PlayApp::textureOf(std::size_t index, const PassInput& input) {
    switch (input.kind) {
    case PassInput::Kind::Pass: {
        const std::size_t from = sources.piece().indexOf(input.name);
        if (from == PlayPiece::npos) return nullptr;
        // Its own: the previous frame, copied in before it runs. Another's
        // as it stands: this frame's when it ran before, else the last one.
        return from == index ? pipeline[index]->previousFrame() : &pipeline[from]->getTexture();
    }
    case PassInput::Kind::Image: return image(input.name);
    case PassInput::Kind::Music: return haveMusic ? &music.getTexture() : nullptr;
    case PassInput::Kind::Keyboard: return &keys.getTexture();
    }
    return nullptr;
}

void PlayApp::update() {
    const std::uint64_t now = ofGetElapsedTimeNanos();
    frame.time = ofGetElapsedTimef();
    // The first update has no predecessor and gets 0. The signed cast makes a clock that was set
    // back give a small negative step instead of a huge one; from 1.25 s to 1.5 s gives 0.25.
    frame.delta = lastUpdate
                      ? static_cast<float>(static_cast<double>(static_cast<std::int64_t>(now - *lastUpdate)) * 1e-9)
                      : 0.0f;
    const std::int64_t number = ofxTimeline::frameAt(static_cast<double>(now) * 1e-9, settings.fps);
    // Clamped because the shader's frame counter is an int, and a larger number would not fit it.
    frame.frame = static_cast<int>(std::min<std::int64_t>(number, std::numeric_limits<int>::max()));
    frame.mouse = mouse.value();
    frame.pointerX = renderX(static_cast<float>(ofGetMouseX()));
    frame.pointerY = renderY(static_cast<float>(ofGetMouseY()));
    frame.date = {dateYear, dateMonth, dateDay, frame.time};
    if (haveMusic) music.update(static_cast<double>(now) * 1e-9);
    keys.upload();

    for (std::size_t i = 0; i < pipeline.size(); ++i) {
        PlayPass& pass = *pipeline[i];
        // Bindings are rebuilt on each update, so an input that an edited program no longer
        // declares does not stay bound.
        pass.namedInputs.clear();
        for (const PassInput& input : pass.reads()) {
            const ofTexture* texture = textureOf(i, input);
            pass.setNamedInput(input.sampler, texture ? texture : &nothing);
        }
        static const std::array<std::string, PassProgram::channels> channels = {"iChannel0", "iChannel1", "iChannel2",
                                                                                "iChannel3"};
        // build() declares all four channels for a mainImage() pass whether or not it has inputs
        // for them, so the unused ones are given the black texel.
        for (const auto& channel : channels) {
            const auto& bound = pass.namedInputs;
            const bool declared =
                std::any_of(bound.begin(), bound.end(), [&](const auto& b) { return b.first == channel; });
            if (!declared) pass.setNamedInput(channel, &nothing);
        }
        // Runs inside the loop, before the next pass is bound, so later passes see this frame's
        // result and earlier ones saw the last frame's.
        pass.run(frame);
    }
    // Only after every pass has run, so that all of them see the same key state within one update.
    keys.endFrame();
    mouse.endFrame();
    lastUpdate = now;
}

void PlayApp::draw() {
    // The last pass as the conventions show it: its row 0 at the bottom,
    // opaque whatever its alpha.
    ofPushStyle();
    ofSetColor(255);
    ofDisableBlendMode();
    const float w = static_cast<float>(ofGetWidth());
    const float h = static_cast<float>(ofGetHeight());
    // The negative height draws upwards from the bottom edge: in a window 600 high it spans y from
    // 600 to 0.
    pipeline.back()->getTexture().draw(0.0f, h, w, -h);
    ofPopStyle();
}

float PlayApp::renderX(float x) const {
    const int window = ofGetWidth();
    // With a render width of 640 in a window of 1280, x = 100 becomes 50. A window without size
    // leaves x unscaled, avoiding a division by zero.
    return window > 0 ? x * static_cast<float>(width) / static_cast<float>(window) : x;
}

float PlayApp::renderY(float y) const {
    const int window = ofGetHeight();
    const float scaled = window > 0 ? y * static_cast<float>(height) / static_cast<float>(window) : y;
    // Window y grows downwards and render y upwards: at a height of 360, y = 0 becomes 359 and y =
    // 359 becomes 0 when the window has the same height.
    return static_cast<float>(height - 1) - scaled;
}

void PlayApp::keyPressed(int key) {
    keys.press(key);
    // In a live session S asks for a snapshot, so it is not counted as a key the picture depends
    // on, though the keyboard state still receives it.
    if (!settings.live || (key != 'S' && key != 's')) {
        keysUsed = keysUsed || PlayKeyboard::codeOf(key) >= 0;
        return;
    }
    // The session has just printed the snapshot's command, which replays
    // the clock and the pointer alone.
    bool readsKeys = false, readsButton = false;
    for (const auto& pass : pipeline) {
        for (const PassInput& input : pass->reads()) readsKeys = readsKeys || input.kind == PassInput::Kind::Keyboard;
        readsButton = readsButton || pass->program.isUniformActive("iMouse");
    }
    // Tested first because it is the stronger case: the command is refused outright, so a note
    // about keys or buttons would add nothing.
    if (const std::string memory = sources.memory(); !memory.empty()) {
        ofLogNotice(module, "that command is refused: " + memory +
                                ", so a frame depends on every frame before it; render it from the start instead");
    } else if ((keysUsed && readsKeys) || (buttonUsed && readsButton)) {
        ofLogNotice(module, "that command presses no key and no button, which this picture depends on: it differs");
    }
}

void PlayApp::keyReleased(int key) { keys.release(key); }

void PlayApp::mousePressed(int x, int y, int) {
    // Stays set for the rest of the session, since an earlier press can still show in the picture.
    buttonUsed = true;
    mouse.press(renderX(static_cast<float>(x)), renderY(static_cast<float>(y)));
}

void PlayApp::mouseDragged(int x, int y, int) {
    mouse.drag(renderX(static_cast<float>(x)), renderY(static_cast<float>(y)));
}

void PlayApp::mouseReleased(int x, int y, int) {
    mouse.release(renderX(static_cast<float>(x)), renderY(static_cast<float>(y)));
}
