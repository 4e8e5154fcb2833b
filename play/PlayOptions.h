#pragma once
#include "OptionValues.h"

#include <string>
#include <vector>

// What `fogline-play` was asked to do, read from its command line: the
// piece, its own options, and after --capture the capture's, passed on.
struct PlayOptions {
    static constexpr cli::Size defaultSize{640, 360};
    // How a live snapshot's command names a piece of one file: the folder
    // after --shaders, and the file's name after this.
    static constexpr const char* passOption = "--pass";

    std::string path;                      // the piece: a program file or a folder
    cli::Size size = defaultSize;          // --size WxH: the render size, and the window's
    cli::Size window{0, 0};                // --window WxH: a window of its own size; 0 x 0: none given
    bool live = false;                     // --live: its files edited while it plays
    bool capture = false;                  // --capture ...: rendered offline
    std::vector<std::string> captureArgs;  // what follows --capture
    bool help = false;
    bool version = false;

    // Parses argv[1..]; false with *error naming the problem in one line.
    // --help and --version before --capture win over everything else.
    static bool parse(const std::vector<std::string>& args, PlayOptions& out, std::string* error);
    static std::string helpText();
};
