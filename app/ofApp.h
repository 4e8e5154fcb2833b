#pragma once
#include "LiveSession.h"
#include "ShaderFolder.h"
#include "ofBaseApp.h"
#include "ofImage.h"
#include "ofSoundPlayer.h"
#include "ofxFrontSide.h"
#include "ofxTuringPattern.h"
#include "ofxTuringPattern_A.h"
#include "ofxTuringPattern_B.h"
#include "ofxTuringPattern_C.h"
#include "ofxTuringPattern_D.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The piece: owns the effect chain, the noise image and the music. Every
// handler not overridden here is the base's, which does nothing.
class ofApp : public ofBaseApp {
public:
    void setup() override;
    // setup()'s work in the order it runs it, in steps a web page runs one a
    // task, answering in between. A step returns false while it has more to
    // do, and is then run again.
    std::vector<std::function<bool()>> setupSteps();
    void update() override;
    void draw() override;
    // Nothing happens unless live: then the time controls.
    void keyPressed(int key) override;
    void keyReleased(int key) override;

    // The six effects, declared before everything else so that they are
    // destroyed last. Declaration order is not chain order: update() runs
    // the pattern generator first and the lens grade fifth.
    ofxTuringPattern turingPattern;    // lens grade
    ofxTuringPattern_A turingPatternA; // pattern generator
    ofxTuringPattern_B turingPatternB; // horizontal depth blur
    ofxTuringPattern_C turingPatternC; // vertical depth blur
    ofxTuringPattern_D turingPatternD; // fade band
    ofxFrontSide frontSide;            // raymarched overlay, shown on screen

    ofImage noiseImage;
    ofSoundPlayer music;
    std::int32_t width;
    std::int32_t height;
    // Offline renders may leave out the drawing of the six passes whose
    // results nothing samples or shows (iteration 1 of positions 1 to 5,
    // iteration 0 of the overlay); binds, uniform refreshes and swaps stay,
    // so every picture is the same. The piece itself draws all twelve.
    bool skipUnusedPasses = false;

    void allocateEffects();
    // The six in the order they are allocated.
    std::array<ofxFXObject*, 6> effects();
    // Renders at another size from the next frame on; the effects start
    // afresh at it.
    void setRenderSize(std::int32_t newWidth, std::int32_t newHeight);

    // Set before setup(); left alone, the piece is as it always was.
    std::int32_t renderWidth = 1920;
    std::int32_t renderHeight = 1080;
    // Draw the picture scaled to fit the window, centred, instead of 1:1 at
    // its top-left corner.
    bool fitToWindow = false;
    // Run the programs from the files in this folder (offline renders).
    std::string shaderFolder;
    // Live editing of the programs in this folder.
    std::string liveFolder;
    // How a live session checks new program texts (the desktop tries them
    // in a child process, see ProgramTrial); empty: built in this process.
    ShaderFolder::Check liveCheck;
    // What the snapshot key does in a live session (the desktop writes a
    // PNG, see LiveSnapshot); empty: nothing.
    LiveSession::Snapshot liveSnapshot;
    // A frame longer than this with a program just loaded puts back the
    // effect's last good program (live editing).
    double frameLimitSeconds = 3.0;

    // The six programs as files in a folder, in chain order.
    ShaderFolder programFiles(const std::string& folder);
    // Why a program file is not what its effect runs, empty when all are;
    // for the folder given as shaderFolder or liveFolder.
    std::string programFailure() const;

    // Declared last, so gone before the effects and the music they use.
    std::unique_ptr<ShaderFolder> shaderFiles;
    std::unique_ptr<LiveSession> live;
};
