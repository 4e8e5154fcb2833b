#pragma once
#include <string>

// The piece's two depth blurs, along the rows (B) and along the columns (C),
// are one program with four settings: made here from one text so that the
// two cannot drift apart. The numbers are GLSL literals, written into the
// program as they stand.
struct ofxDepthBlur {
    char axis;               // 'x': along the rows, 'y': along the columns
    const char* taps;        // samples across the span, e.g. "40.0"
    const char* pixel;       // the spacing's scale, in pixels
    const char* depthScale;  // how fast the span grows toward the bottom

    std::string code() const;
};
