#pragma once
#include "FarmOptions.h"
#include "SegmentPlan.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// "fogline-farm render": plans the range, sets up or resumes the work
// folder, hands the missing segments to an engine and joins.
class FarmRender {
public:
    static constexpr int exitFailed = 1;
    static constexpr int exitBadInput = 2;

    explicit FarmRender(FarmOptions options);
    int run();

    // The plan the options ask for; nullopt with *error when out of bounds.
    // capture: the fogline-capture that renders without --piece (by
    // default the one beside this program).
    static std::optional<SegmentPlan> planFor(const FarmOptions& options, std::string* error,
                                              const std::string& capture = {});

private:
    int fail(const std::string& message, int code = exitFailed);

    FarmOptions options;
};
