#pragma once
#include <cstdint>
#include <string>

// Where finished frames go: 8-bit RGB, top row first, rows packed.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // False with *error on failure; the sink takes no more frames after one.
    virtual bool write(const std::uint8_t* rgb, std::int64_t index, std::string* error) = 0;
    // Completes the output. keep is false after a failure elsewhere: nothing
    // that could pass for a complete result may be left behind then.
    virtual bool finish(bool keep, std::string* error) = 0;
};
