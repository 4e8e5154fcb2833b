#pragma once
#include "ofGLObject.h"
#include <cstdint>
#include <string>
#include <vector>

// Reads the bound read framebuffer as 8-bit RGBA (row 0 first) through
// pixel buffer objects: request() starts a copy that completes while the next
// frame renders, fetch() collects the oldest one. Up to `slots` reads are in
// flight.
class ofAsyncPixelReader {
public:
    bool allocate(int width, int height, int slots = 2);

    bool full() const { return inFlight == static_cast<int>(buffers.size()); }
    bool pending() const { return inFlight > 0; }
    // Starts a read of the whole width x height; must not be full().
    void request();
    // Copies the oldest read into out (width * height * 4 bytes) and frees
    // its slot. False with *error when the buffer cannot be mapped.
    bool fetch(std::uint8_t* out, std::string* error = nullptr);

    std::size_t frameBytes() const { return bytes; }

private:
    std::vector<ofGLBufferObject> buffers;
    int width = 0;
    int height = 0;
    std::size_t bytes = 0;
    int next = 0;      // slot of the next request
    int inFlight = 0;
};
