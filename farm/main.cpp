/*
 * Turns the command line into one command and the process's exit code. Arguments that do not parse
 * end with 2 and a line on stderr. Help and version print and end with 0, and status prints its
 * report or ends with 1 when the folder cannot be read. Render, task and join each build their
 * object from the options, and its run() gives the exit code.
 */
#include "FarmOptions.h"
#include "FarmRender.h"
#include "FarmStatus.h"
#include "SegmentJoin.h"
#include "SegmentTask.h"

#include "fogline_version.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The join decodes the music with the piece's player, which opens an
    // audio device; it plays nothing, so OpenAL gets its null device.
    setenv("ALSOFT_DRIVERS", "null", 1);
    std::vector<std::string> args(argv + 1, argv + argc);
    FarmOptions options;
    std::string error;
    if (!FarmOptions::parse(args, options, &error)) {
        std::fprintf(stderr, "fogline-farm: %s\n", error.c_str());
        return 2;
    }
    switch (options.command) {
    case FarmOptions::Command::Help: std::fputs(FarmOptions::helpText().c_str(), stdout); return 0;
    case FarmOptions::Command::Version: std::printf("fogline-farm %s\n", FOGLINE_VERSION); return 0;
    case FarmOptions::Command::Render: return FarmRender(options).run();
    case FarmOptions::Command::Status: {
        auto status = FarmStatus::read(WorkFolder(options.workdir), &error);
        if (!status) {
            std::fprintf(stderr, "fogline-farm: %s\n", error.c_str());
            return 1;
        }
        std::fputs(status->report().c_str(), stdout);
        return 0;
    }
    case FarmOptions::Command::Task:
        return SegmentTask(WorkFolder(std::filesystem::absolute(options.workdir)),
                           static_cast<std::size_t>(options.index), options.renderId)
            .run();
    case FarmOptions::Command::Join:
        return SegmentJoin(WorkFolder(std::filesystem::absolute(options.workdir)), options.renderId).run();
    }
    // Every case above returns, so this is reached only if command holds a value outside the
    // listed ones.
    return 2;
}
