#pragma once
#include "LiveSession.h"

#include <cstdint>
#include <string>
#include <vector>

class ofApp;

// The snapshot key of a live session: the frame on screen, at the render
// size, as a PNG beside the programs' folder, and the fogline-capture command
// that renders the same picture from the same files. Desktop only: it needs
// files and a process of its own to read back into.
namespace LiveSnapshot {

// Writes it and logs one line with the file and the command (or why not).
void take(ofApp& app, const std::vector<LiveSession::Update>& updates, bool programsChanged);

// The text as one word for a POSIX shell: itself when it holds only
// characters no shell treats specially, else in single quotes.
std::string shellQuoted(const std::string& text);

// "fogline-capture --shaders DIR --size WxH --update-times T1,...
// [--update-mouse X1:Y1,...] --png OUT", the pointer only when it was not
// at (0, 0) throughout.
std::string captureCommand(const std::string& shadersFolder, int width, int height,
                           const std::vector<LiveSession::Update>& updates, const std::string& pngFolder);

// A name in folder that nothing has: stem.png, else stem-2.png, stem-3.png...
// (up to a limit); empty when all are taken.
std::string freeName(const std::string& folder, const std::string& stem);

} // namespace LiveSnapshot
