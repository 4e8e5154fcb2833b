#pragma once
#include <string_view>
#include <vector>

// Records every GL call the process makes through libepoxy, with no help from
// the code under test: while a recorder lives, each of epoxy's dispatch
// pointers (one per GL entry point) leads through a wrapper that notes the
// call and then calls the driver. One recorder at a time; the GL context must
// be current while it records.
class GLCallRecorder {
public:
    struct Call {
        std::string_view name;     // e.g. "glBindFramebuffer"
        std::vector<double> args;  // scalars as given; pointers as addresses
        // What a few pointer arguments point at: the 16 values of
        // glLoadMatrixf, the names handed to glDelete*(n, names).
        std::vector<double> data;
    };

    GLCallRecorder();   // installs the wrappers, not yet recording
    ~GLCallRecorder();  // removes them
    GLCallRecorder(const GLCallRecorder&) = delete;
    GLCallRecorder& operator=(const GLCallRecorder&) = delete;

    void start() { recording = true; }
    void stop() { recording = false; }
    const std::vector<Call>& calls() const { return log; }

    // Called by the wrappers.
    void add(Call call);
    bool isRecording() const { return recording; }
    static GLCallRecorder* active();

private:
    std::vector<Call> log;
    bool recording = false;
};
