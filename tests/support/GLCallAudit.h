#pragma once
#include "GLCallRecorder.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// What a stretch of recorded GL calls costs the driver: calls by name,
// synchronous queries, objects made or freed, and state changes that were
// wasted. The audit replays the whole recording through a small model of the
// GL state those calls touch (bindings, viewport, matrices, colour, blend,
// uniforms per program...), so that it knows what GL held before the stretch.
// A state change is wasted when GL already held the value, or when the same
// state is set again before any call has used it.
struct GLCallAudit {
    struct Finding {
        std::size_t index;  // into the recording
        std::string call;   // the call, with its arguments
        std::string why;
    };

    int calls = 0;
    std::map<std::string, int> byName;
    int queries = 0;    // glGet*, glIs*, glCheck*: each waits for the driver
    int creations = 0;  // glGen*, glCreate*
    int deletions = 0;  // glDelete*
    // Wasted changes of a binding (framebuffer, program, texture unit,
    // texture, buffer) and of other state, by kind ("viewport", "uniform", ...).
    std::vector<Finding> wastedBinds;
    std::vector<Finding> wastedState;
    std::map<std::string, int> wastedByKind;

    // Audits calls [begin, end) of the recording; calls after `end` still tell
    // whether a change made before it was ever used.
    static GLCallAudit of(const std::vector<GLCallRecorder::Call>& recording, std::size_t begin, std::size_t end);

    // Counts by kind, then the wasted calls, one a line.
    std::string report() const;
};
