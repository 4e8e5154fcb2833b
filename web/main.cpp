// The piece in a browser: app/main.cpp's steps, with what the page's
// address may ask for (an exact still frame, a smaller render size).
#include "WebOptions.h"
#include "ofApp.h"
#include "ofAppRunner.h"
#include "ofLog.h"
#include "ofWebPage.h"
#include "ofxTimeline.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

// A frame's cost the render size must stay within: 12.5 frames a second,
// some room below the ten that keep the picture moving.
constexpr double frameBudgetMs = 80;

// The one reading of the address: the page asks for it before it invites a
// click (fogline_read_address), and main() runs by it. A parameter given
// empty ("?frame=") is given, and refused like any other malformed value.
bool readAddress(WebOptions& options, std::string* error) {
    if (WebOptions::parse(ofWebPageParameters(), options, error)) return true;
    *error = "the page's address: " + *error;
    return false;
}

}  // namespace

// For the page: "still WxH" or "piece WxH" when the address is read, else
// "refused " and why, in one line.
extern "C" const char* fogline_read_address() {
    static std::string answer;
    WebOptions options;
    std::string error;
    if (!readAddress(options, &error)) {
        answer = "refused " + error;
    } else {
        answer = std::string(options.still ? "still " : "piece ") + std::to_string(options.width) + "x" +
                 std::to_string(options.height);
    }
    return answer.c_str();
}

namespace {
const ofSoundPlayer* followedMusic = nullptr;
}  // namespace

// For the page's scripts: the music's playback position now, in seconds; -1
// before the piece has any.
extern "C" double fogline_music_seconds() {
    if (!followedMusic || !followedMusic->isLoaded()) return -1;
    return followedMusic->getPositionMS() / 1000.0;
}

int main() {
    WebOptions options;
    std::string error;
    if (!readAddress(options, &error)) {
        ofLogError("fogline", error);
        ofWebReport("failed", error);
        return 2;
    }
    ofWebSetDrivenUpdates(options.updateTimes());
    if (options.still) {
        // A still has no sound: the page does not even fetch the music, and
        // the player's word that it is missing is no news.
        ofSetLogLevel("ofSoundPlayer", OF_LOG_SILENT);
    }
    // The running piece without a size in its address renders at what the
    // browser affords: ten frames a second at least.
    std::optional<ofRenderSizeLadder> ladder;
    if (!options.still && !ofWebPageParameter("size")) {
        ladder.emplace(ofRenderSizeLadder::pieceSizes(), frameBudgetMs);
        int width = 0;
        int height = 0;
        ofWebCanvasPixels(&width, &height);
        ladder->setLimit(width, height);
        // In software each frame at the largest size would hold the page
        // up for seconds: from the smallest up instead.
        if (ofWebSoftwareRenderer()) ladder->startSmallest();
        options.width = ladder->size().width;
        options.height = ladder->size().height;
    }

    ofGLWindowSettings settings;
    settings.width = options.width;
    settings.height = options.height;
    settings.windowMode = OF_FULLSCREEN;
    settings.title = "";
    settings.setGLVersion(2, 1);
    if (!ofCreateWindow(settings)) {
        return 1;
    }
    auto app = std::make_shared<ofApp>();
    // The canvas is the render size; the page scales it to the window.
    app->renderWidth = options.width;
    app->renderHeight = options.height;
    // As fogline-capture does: the passes nothing shows are left out, the
    // same picture for half the renderer's work.
    app->skipUnusedPasses = true;
    ofWebSetUpInSteps(app->setupSteps());
    ofApp* piece = app.get();
    if (ladder) {
        ofWebAdaptRenderSize(*ladder, [piece](int width, int height) { piece->setRenderSize(width, height); });
    }
    // Buffers made afresh hold nothing of the chain's earlier updates: its
    // picture is whole after its lead-in.
    ofWebSetLeadIn(static_cast<int>(ofxTimeline::leadInUpdates));
    ofWebFollowMusic(&piece->music);
    followedMusic = &piece->music;
    // A lost context given back: the effects made again at the size they
    // had (each builds its program), and the noise picture's texture.
    std::vector<std::function<bool()>> restore;
    for (ofxFXObject* effect : piece->effects()) {
        restore.emplace_back([piece, effect] {
            effect->allocate(piece->width, piece->height);
            return true;
        });
    }
    restore.emplace_back([piece] {
        piece->noiseImage.load("noise.png");
        piece->noiseImage.allocate(1920, 1080, OF_IMAGE_COLOR);
        return true;
    });
    ofWebSetRestoreSteps(std::move(restore));
    return ofRunApp(std::move(app));
}
