#pragma once
#include "ofGLObject.h"
#include <chrono>
#include <string>

// Times the GL work issued between begin() and end(). With timer queries the
// driver measures the GPU's own time and the caller does not wait until it
// asks for the result; without them glFinish drains the pipeline on both
// sides and the wall clock measures what lies between, which also counts
// the submission. Timers must not overlap: GL allows one elapsed-time query
// at a time.
class ofGpuTimer {
public:
    enum class Method { TimerQuery, Finish };

    // TimerQuery when the current context has GL_TIME_ELAPSED queries.
    static Method bestMethod();
    static const char* describe(Method method);
    // Blocks until every GL command issued so far has completed.
    static void finish();
    // The renderer and version strings of the current context.
    static std::string rendererDescription();

    // Asked for timer queries that the context lacks, it uses Finish.
    explicit ofGpuTimer(Method method = bestMethod());

    void begin();
    void end();
    // Waits for the result of the last begin()/end(); 0 before any.
    double milliseconds();
    Method method() const { return kind; }

private:
    Method kind;
    ofGLQueryObject query;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point stopped;
    bool measured = false;
};
