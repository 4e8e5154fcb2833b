#pragma once
#include "OptionTable.h"
#include "ofxTimeline.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What fogline-capture was asked to do, read from its command line.
struct CaptureOptions {
    // A key frame every this many frames from the capture's first: a range
    // split at multiples of it encodes into segments that join exactly.
    static constexpr int defaultKeyframeInterval = 60;
    static constexpr int maxKeyframeInterval = 100000;

    double start = 0.0;                      // --start: seconds into the piece
    std::optional<std::int64_t> firstFrame;  // --first-frame: the start as a frame number
    std::int64_t frames = 0;  // output frames, from --frames or --duration
    int fps = 60;
    int keyframeInterval = defaultKeyframeInterval;  // --keyframe-interval
    int width = 1920;         // --size: the render size, 1920 x 1080 unless asked
    int height = 1080;
    std::string pngDir;       // empty: no PNG sequence
    std::string videoFile;    // empty: no video
    bool noAudio = false;     // --no-audio: a video without the music
    bool quiet = false;
    bool allPasses = false;   // --all-passes, Fogline's: as fogline-farm reads it
    bool overwrite = false;   // --overwrite: replace an existing video, clear old frames
    std::string shadersDir;   // --shaders DIR: the programs from files there
    std::string progress;     // --progress FD|FILE: key=value progress for programs
    // --update-times: the clock of each update, in order, for one frame
    // after the last (what a live session's snapshot saw); empty: fixed steps.
    std::vector<std::uint64_t> updateTimes;
    static constexpr std::size_t maxUpdateTimes = 64;
    // --update-mouse: the pointer's window position at each of those
    // updates; empty: (0, 0), as a capture has no pointer.
    struct Point {
        int x = 0;
        int y = 0;
    };
    std::vector<Point> updateMouse;
    bool help = false;        // --help: print helpText() and do nothing else
    bool version = false;     // --version: print the version and do nothing else
    bool printMusic = false;  // --print-music, given alone: say the piece's music file and nothing else
    static constexpr const char* printMusicOption = "--print-music";

    // Parses argv[1..]; on failure returns false with *error naming the
    // problem in one line. --help and --version win over everything else.
    // Never throws on any text.
    static bool parse(const std::vector<std::string>& args, CaptureOptions& out, std::string* error);
    // The same for a piece with options of its own besides the capture's:
    // those given are in `own`, in order, their values unread.
    static bool parse(const std::vector<std::string>& args, const std::vector<cli::OptionRule>& ownRules,
                      CaptureOptions& out, std::vector<cli::GivenOption>& own, std::string* error);

    // Who is captured, as --help describes it.
    struct Piece {
        std::string program;  // how this capture is started: "fogline-capture", "rings --capture"
        std::string title;    // the piece in prose: "Fogline"
        int width = 0;        // its own size
        int height = 0;
        std::string music;  // where its music comes from, in words: "data/music.mp3"
        std::string live;   // how its programs are edited ("fogline --live"); empty: it names none
        std::vector<cli::OptionRule> own;
    };
    static std::string helpText(const Piece& piece);

    // The frames asked for on the piece's timeline: from round(start * fps)
    // or --first-frame, or the one frame --update-times make.
    ofxTimeline timeline() const {
        if (!updateTimes.empty()) return ofxTimeline::givenTimes(fps, updateTimes);
        return ofxTimeline::fixedSteps(fps, firstFrame ? *firstFrame : ofxTimeline::frameAt(start, fps), frames);
    }
};

// The capture's options read one at a time, then checked together: what
// CaptureOptions::parse does, for a program that takes some of the
// capture's options among its own (fogline-farm) and must read them
// exactly as the capture does.
class CaptureOptionReader {
public:
    // One of the capture's options, named as fogline-capture names it;
    // false with *error in one line.
    bool read(const cli::GivenOption& option, std::string* error);
    // The checks across options (a range given once, something to write,
    // an even size for a video); on success *out is what was asked.
    bool finish(CaptureOptions& out, std::string* error);

private:
    CaptureOptions o_;
    std::optional<double> duration_;
    std::string durationText_;
    bool haveFrames_ = false;
    bool haveStart_ = false;
};
