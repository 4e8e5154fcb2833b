#pragma once
#include <optional>
#include <string>
#include <vector>

// Where the lines of an expanded text came from. Source 0 is the file itself,
// source k > 0 the k-th file included, with the source and line of the
// directive that included it.
struct ofShaderSourceMap {
    struct Source {
        std::string file;  // relative to the folder the includes are confined to, if any
        int parent = -1;
        int line = 0;
    };
    struct Line {
        int source = 0;
        int line = 0;
        // The number a driver gives this line in its messages: its own count
        // of the expanded text, as the text's #line directives set it.
        int driverSource = 0;
        int driverLine = 0;
    };
    std::vector<Source> sources;
    std::vector<Line> lines;  // lines[i]: where line i + 1 of the expanded text came from
    // Every file the expansion read or tried to read (a missing include
    // too), named as sources are: what a change can concern.
    std::vector<std::string> files;

    // The line a driver calls source:line; the first of several, nothing
    // when none has that number.
    const Line* find(int driverSource, int driverLine) const;
};

// A shader file's text with its include directives (#pragma include "file",
// resolved beside the file that names it) expanded. Nothing when the file or
// an include cannot be read or the includes loop; `readable` tells the file
// itself apart from what it includes, `error` says what went wrong.
//
// Only directives the driver will see are followed: not those inside
// comments, nor those in an #if, #ifdef or #elif block that is off. Whether a
// block is off is decided from the text alone (numbers, defined(), the text's
// own object-like macros); where that depends on the driver (GL_ names, a
// function-like macro) the includes in the block are read, and an error
// there says so. A UTF-8 byte-order mark at the start of a file is dropped.
//
// With confineTo, the file and every include must be inside that folder:
// one that resolves (through "..", symbolic links or an absolute name)
// outside it is refused, naming the directive only, and is not opened.
// With map, where each line of the result came from.
std::optional<std::string> ofLoadShaderText(const std::string& filename, bool& readable, std::string& error,
                                            const std::string& confineTo = "", ofShaderSourceMap* map = nullptr);

// The same for a text given as it is, its includes resolved in directory
// (the working folder when empty), without confinement.
std::optional<std::string> ofExpandShaderIncludes(const std::string& source, const std::string& directory,
                                                  std::string& error);
