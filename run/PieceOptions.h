#pragma once
#include "OptionTable.h"
#include "OptionValues.h"
#include "ofxRunPiece.h"

#include <cstdint>
#include <string>
#include <vector>

// What a piece's program was asked for on its command line, read by the
// rules every program shares (cli/). The capture's options are read by
// CaptureOptions; here they are only the rest of the line after --capture.
struct PieceOptions {
    // The hidden mode in which a live session tries a new program text in a
    // process of its own (ProgramTrial.h): the whole line, not for people.
    bool trial = false;
    bool help = false;
    bool version = false;
    // --capture, first: the rest of the line is the capture's.
    bool capture = false;
    std::vector<std::string> captureArgs;

    std::string liveFolder;  // --live DIR
    cli::Size window{};      // --window WxH; zero when not given
    cli::Size renderSize{};  // --size WxH, else the piece's own
    bool sizeGiven = false;
    double frameLimitSeconds = 3.0;           // --frame-limit S
    std::int64_t trialMemoryMegabytes = 512;  // --trial-memory MB
    std::vector<cli::GivenOption> own;        // the piece's own window options

    bool live() const { return !liveFolder.empty(); }
    bool windowed(const ofxPieceSettings& piece) const { return !piece.fullScreen || live() || window.width > 0; }
    cli::Size windowSize(const ofxPieceSettings& piece) const;
    // An option that changes the window or the render size gives the app a
    // screen of the render size of its own, scaled to fit the window,
    // instead of the window's.
    bool ownScreen() const { return live() || window.width > 0 || sizeGiven; }

    // Reads argv[1..]; false with *error naming the problem in one line.
    // `programs`: the piece names its programs, so it takes --live.
    static bool parse(const std::vector<std::string>& args, const ofxPieceSettings& piece, bool programs,
                      PieceOptions& out, std::string* error);
    static std::string helpText(const ofxPieceSettings& piece, bool programs);
    // "rings (Fogline 1.0.0)", or "fogline 1.0.0" for a piece with a version
    // of its own; `program` names it.
    static std::string versionLine(const std::string& program, const ofxPieceSettings& piece);
    // How the piece's capture is started: "fogline-capture", "rings --capture".
    static std::string captureName(const ofxPieceSettings& piece);
};
