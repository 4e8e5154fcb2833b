/*
 * Draws the current frame again off screen, saves it as a numbered PNG next to the programs'
 * folder, and logs a shell command that renders the same picture. The pixels go from a screen
 * target through a reader to packed RGB, then into a temporary file that is published under a free
 * name. The command is built from the same updates, whose last time also names the file. A step
 * that fails logs its reason and ends the snapshot. Nothing is kept between calls, but drawing
 * needs the GL context current.
 */
#include "LiveSnapshot.h"

#include "OutputPath.h"
#include "ProgramPath.h"
#include "RgbFrame.h"
#include "ofAsyncPixelReader.h"
#include "ofFrameStep.h"
#include "ofGraphics.h"
#include "ofLog.h"
#include "ofPngWriter.h"
#include "ofScreenTarget.h"
#include "ofWindowState.h"

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* module = "live";
// Bounds the search in freeName: the last name tried is stem-10000.png.
constexpr int maxNumbered = 10000;

// What a capture writes for the frame: the app drawn 1:1 into a screen of the
// render size, read back as RGBA, kept as RGB.
bool renderFrame(const LiveSnapshot::Piece& piece, std::vector<std::uint8_t>& rgb, std::string* error) {
    const int w = piece.width;
    const int h = piece.height;
    ofScreenTarget screen;
    ofAsyncPixelReader reader;
    if (!screen.allocate(w, h, error)) return false;
    if (!reader.allocate(w, h, 1)) {
        *error = "no pixel buffer for reading the frame back";
        return false;
    }
    // Noted before the target is bound and put back before the read's result is checked, so a
    // failed read also leaves the window size as it was.
    const int windowWidth = ofGetWidth();
    const int windowHeight = ofGetHeight();
    screen.bind();
    ofDrawFrame(piece.draw, screen);
    reader.request();
    std::vector<std::uint8_t> rgba(reader.frameBytes());
    const bool read = reader.fetch(rgba.data(), error);
    screen.unbind();
    ofSetWindowSize(windowWidth, windowHeight);
    if (!read) return false;
    // Three bytes a pixel: 1920 x 1080 gives 6220800 bytes, and dividing by 3 gives rgbaToRgb its
    // count of 2073600 pixels.
    rgb.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    rgbaToRgb(rgba.data(), rgb.size() / 3, rgb.data());
    return true;
}

bool writePng(const std::string& target, const std::vector<std::uint8_t>& rgb, int w, int h, std::string* error) {
    const std::string temporary = OutputPath::createTemporary(target, error);
    if (temporary.empty()) return false;
    if (ofSavePng(temporary, rgb.data(), w, h, 3, error) && OutputPath::publish(temporary, target, false, error)) {
        return true;
    }
    // The error code keeps a failed removal from throwing, and is dropped so that *error still
    // tells why the write or publish failed.
    std::error_code ec;
    fs::remove(temporary, ec);
    return false;
}

} // namespace

namespace LiveSnapshot {

std::string shellQuoted(const std::string& text) {
    // An empty text counts as not plain and comes out as '', since without quotes it would vanish
    // from the command line.
    bool plain = !text.empty();
    for (const char c : text) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
        plain = plain && safe;
    }
    if (plain) return text;
    std::string quoted = "'";
    for (const char c : text) {
        // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped
        // quote added and the quoting opened again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The capture text goes in as it stands, because it may carry options of its own; a path in it
// must already be quoted. Updates at 0 with the pointer at (0, 0) and at 16666667 with (320, 200)
// give "--update-times 0,16666667 --update-mouse 0:0,320:200": one moved pointer lists them all,
// so both lists match in length.
std::string captureCommand(const std::string& capture, const std::string& shadersFolder, int width, int height,
                           const std::vector<LiveSession::Update>& updates, const std::string& pngFolder) {
    std::string times;
    std::string mouse;
    bool pointer = false;
    for (const LiveSession::Update& u : updates) {
        const std::string comma = times.empty() ? "" : ",";
        times += comma + std::to_string(u.nanos);
        mouse += comma + std::to_string(u.mouseX) + ":" + std::to_string(u.mouseY);
        pointer = pointer || u.mouseX != 0 || u.mouseY != 0;
    }
    return capture + " --shaders " + shellQuoted(shadersFolder) + " --size " + std::to_string(width) + "x" +
           std::to_string(height) + " --update-times " + times + (pointer ? " --update-mouse " + mouse : "") +
           " --png " + shellQuoted(pngFolder);
}

std::string freeName(const std::string& folder, const std::string& stem) {
    for (int n = 1; n <= maxNumbered; ++n) {
        const fs::path candidate = fs::path(folder) / (stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".png");
        std::error_code ec;
        // The link itself is looked at, not its target, so a dangling symlink counts as a taken
        // name.
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate.string();
    }
    return {};
}

std::string programCommand(const std::string& name) {
    const std::string beside = programBesideOwn(name);
    if (::access(beside.c_str(), X_OK) == 0) return shellQuoted(beside);
    const std::string found = findProgram(name);
    return shellQuoted(found.empty() ? name : found);
}

void take(const Piece& piece, const std::vector<LiveSession::Update>& updates, const std::string& note) {
    if (updates.empty()) {
        ofLogWarning(module, "no snapshot: no frame has been drawn yet");
        return;
    }
    // Beside the programs' folder, not in it: a new file there would be
    // taken for an edit.
    std::error_code ec;
    const fs::path shaders = fs::absolute(piece.programsFolder, ec).lexically_normal();
    // A trailing slash survives normalising and leaves the path without a filename:
    // "/work/shaders/" becomes "/work/shaders" here, so that its parent is "/work" and not the
    // folder itself.
    const fs::path programs = shaders.has_filename() ? shaders : shaders.parent_path();
    const fs::path beside = programs.parent_path();
    char seconds[32];
    // The name takes the last update's time, which the check above guarantees exists: 12345678901
    // ns in "shaders" gives "shaders-12.346s". A second snapshot at the same time gets the same
    // stem, and freeName then adds "-2".
    std::snprintf(seconds, sizeof seconds, "%.3fs", static_cast<double>(updates.back().nanos) * 1e-9);
    const std::string stem = programs.filename().string() + "-" + seconds;

    std::string error;
    std::vector<std::uint8_t> rgb;
    if (!renderFrame(piece, rgb, &error)) {
        ofLogError(module, "no snapshot: " + error);
        return;
    }
    const std::string target = freeName(beside.string(), stem);
    if (target.empty()) {
        ofLogError(module, "no snapshot: every name like " + stem + ".png in " + beside.string() + " is taken");
        return;
    }
    if (!writePng(target, rgb, piece.width, piece.height, &error)) {
        ofLogError(module, "no snapshot: " + error);
        return;
    }
    // Dropping the 4 characters of ".png" gives the capture an output folder named like the
    // picture and lying beside it.
    std::string line = "wrote " + target + "; the same frame: " +
                       captureCommand(piece.capture, programs.string(), piece.width, piece.height, updates,
                                      target.substr(0, target.size() - 4));
    if (!note.empty()) {
        line += " (" + note + ")";
    }
    ofLogNotice(module, line);
}

} // namespace LiveSnapshot
