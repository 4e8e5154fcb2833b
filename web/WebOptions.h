#pragma once
#include "CaptureOptions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the page's address asks of the web build:
//   frame=F or start=S  an exact still frame, timed as fogline-capture's first
//                       frame with --first-frame F or --start S (the clock
//                       driven, five updates leading up to it)
//   size=WxH            the render size (default the piece's 1920 x 1080)
struct WebOptions {
    static constexpr int pieceWidth = 1920;
    static constexpr int pieceHeight = 1080;

    std::optional<CaptureOptions> still;
    int width = pieceWidth;
    int height = pieceHeight;

    // The address's parameters as given, in order, decoded. Only these names
    // are read, each at most once; their values as the programs' options
    // (OptionValues.h): plain digits (a point in start, an x in size),
    // bounded. Any other name (a misspelled or miscased one too) is refused,
    // so that a mistake never plays the whole piece instead. False with
    // *error in one line otherwise.
    using Parameters = std::vector<std::pair<std::string, std::string>>;
    static bool parse(const Parameters& parameters, WebOptions& out, std::string* error);
    static const std::vector<std::string>& names();

    // The clock of each update a still frame runs, the last one shown.
    std::vector<std::uint64_t> updateTimes() const;
};
