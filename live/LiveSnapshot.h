#pragma once
#include "LiveSession.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The snapshot key of a live session: the frame on screen, at the render
// size, as a PNG beside the programs' folder, and the capture command that
// renders the same picture from the same files. Desktop only: it needs files
// and a process of its own to read back into.
namespace LiveSnapshot {

// What a snapshot asks of the piece on screen.
struct Piece {
    // The capture that renders it again, to which its options are appended:
    // "fogline-capture", or "/path/to/my-piece --capture".
    std::string capture;
    std::string programsFolder;
    int width = 0;  // the render size
    int height = 0;
    // Draws the frame 1:1 at the render size, at the screen's corner.
    std::function<void()> draw;
};

// Writes it and logs one line with the file and the command (or why not),
// and the note, when there is one, of why the command gives another picture.
void take(const Piece& piece, const std::vector<LiveSession::Update>& updates, const std::string& note);

// A program of the build as a command names it so that it runs: its path
// beside this executable, else where PATH has it, shell-quoted; the bare
// name when neither has it.
std::string programCommand(const std::string& name);

// The text as one word for a POSIX shell: itself when it holds only
// characters no shell treats specially, else in single quotes.
std::string shellQuoted(const std::string& text);

// "CAPTURE --shaders DIR --size WxH --update-times T1,...
// [--update-mouse X1:Y1,...] --png OUT", the pointer only when it was not
// at (0, 0) throughout.
std::string captureCommand(const std::string& capture, const std::string& shadersFolder, int width, int height,
                           const std::vector<LiveSession::Update>& updates, const std::string& pngFolder);

// A name in folder that nothing has: stem.png, else stem-2.png, stem-3.png...
// (up to a limit); empty when all are taken.
std::string freeName(const std::string& folder, const std::string& stem);

} // namespace LiveSnapshot
