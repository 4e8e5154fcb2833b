/*
 * Reads the command line in two halves, split at the first --capture: what stands before it is
 * checked here against one table of rules, and what follows is kept for the capture. The piece's
 * path comes from the first half or, failing that, from the capture's --shaders and --pass. Values
 * gather in a local object that reaches the caller after the last check. The help text is built
 * from the same table, so the two agree on the options.
 */
#include "PlayOptions.h"

#include "OptionTable.h"

#include <algorithm>

namespace {

// Serves both parse and helpText. A bare --capture is cut off before the rules are applied, so its
// row matters for the help text.
const std::vector<cli::OptionRule>& rules() {
    static const std::vector<cli::OptionRule> table = {
        {"--size", "WxH", "the render size, and the window's (default 640x360)"},
        {"--window", "WxH", "a window of that size instead; the picture is scaled\nto fit it"},
        {"--live", nullptr, R"(edit the piece's files while it plays: every save
reloads its pass (tried first in a process of its own;
a text that does not build keeps the last good one and
puts its error, as FILE:LINE:COLUMN, in the title).
Space pauses, Left and Right step 5 s, Home goes to 0,
F toggles full screen, S writes the frame on screen as
a PNG beside the folder with the command that renders
it again)"},
        {"--capture", nullptr, R"(render offline, frame-exact and headless: every
argument after it is fogline-capture's (PATH --capture
--help lists them); --size defaults to the piece's, the
video's sound is the folder's music)"},
        {"--version", nullptr, "the version"},
        {"--help", nullptr, "this text"},
    };
    return table;
}

}  // namespace

bool PlayOptions::parse(const std::vector<std::string>& args, PlayOptions& out, std::string* error) {
    // Without --capture this is the end of args, and own below takes every argument. With it, a
    // --size or --help further on belongs to the capture and is not looked at here.
    const auto capture = std::find(args.begin(), args.end(), "--capture");
    std::vector<std::string> own(args.begin(), capture);
    if (cli::takeHelpOrVersion(own, out)) return true;
    PlayOptions o;
    // The piece is the first argument that is neither an option nor a value.
    bool found = false;
    for (std::size_t i = 0; i < own.size() && !found; ++i) {
        if (own[i] == "--size" || own[i] == "--window") {
            // Steps over the option's value, so that in "--size 800x600 piece" the 800x600 is not
            // taken for the piece. The form --size=800x600 is one argument and needs no step.
            ++i;
        } else if (own[i].size() < 2 || own[i][0] != '-') {
            o.path = own[i];
            // Taken out so that readOptions is left with options and their values.
            own.erase(own.begin() + static_cast<std::ptrdiff_t>(i));
            found = true;
        }
    }
    std::vector<cli::GivenOption> given;
    if (!cli::readOptions(own, 0, rules(), given, error)) return false;
    // A live snapshot's command names the piece by its folder:
    // fogline-play --capture ... --shaders FOLDER, and a piece of one file
    // by the file's name in it too (--pass NAME.frag), which is the
    // command's, not the capture's.
    std::vector<std::string> captured(capture == args.end() ? args.end() : capture + 1, args.end());
    std::string pass;
    for (auto it = captured.begin(); it != captured.end();) {
        // Each --pass and its value are removed from the capture's arguments here, before they are
        // stored. If it is given twice, the later name counts.
        if (*it != passOption) {
            ++it;
            continue;
        }
        if (it + 1 == captured.end()) return cli::refuse(error, std::string(passOption) + " needs a value");
        pass = *(it + 1);
        // A path before --capture already names the piece, and a second name could contradict it.
        if (found) {
            return cli::refuse(error, std::string("--capture ") + passOption + ": the piece is " + o.path + " already");
        }
        // The name is joined to the folder with a slash below, so it has to be one plain
        // component. An empty one is refused as well, because further down an empty pass means
        // that none was given.
        if (pass.empty() || pass.find('/') != std::string::npos || pass == "." || pass == "..") {
            return cli::refuse(error, std::string("--capture ") + passOption + " " + cli::quoted(pass) +
                                          ": the name of a program file in the --shaders folder");
        }
        // erase returns the element after the removed pair, so the loop goes on without stepping.
        it = captured.erase(it, it + 2);
    }
    // --shaders is read but left in place for the capture. "--shaders art --pass wave.frag" gives
    // the path art/wave.frag, and "--shaders art" alone gives the folder.
    for (auto it = captured.begin(); !found && it != captured.end(); ++it) {
        if (*it == "--shaders" && it + 1 != captured.end()) {
            o.path = *(it + 1);
            if (!pass.empty()) o.path += "/" + pass;
            found = true;
        }
    }
    if (!pass.empty() && !found) {
        return cli::refuse(error, std::string("--capture ") + passOption + ": only with --shaders FOLDER");
    }
    if (!found) return cli::refuse(error, "give the piece: fogline-play PATH [OPTIONS] (see --help)");
    for (const auto& [name, value] : given) {
        if (name == "--size") {
            if (!cli::readSize(name, value, o.size, error)) return false;
        } else if (name == "--window") {
            if (!cli::readSize(name, value, o.window, error)) return false;
        } else if (name == "--live") {
            o.live = true;
        }
    }
    if (capture != args.end()) {
        if (o.live) return cli::refuse(error, "--live and --capture: one or the other");
        // A width of 0 stands for no --window, as in the default 0 x 0.
        if (o.window.width > 0) return cli::refuse(error, "--window: a capture has no window (--size is its size)");
        o.capture = true;
        o.captureArgs = std::move(captured);
    }
    out = o;
    return true;
}

std::string PlayOptions::helpText() {
    return R"(Usage: fogline-play PATH [--size WxH] [--window WxH] [--live]
       fogline-play PATH [--size WxH] --capture CAPTURE-OPTIONS

Plays a piece written in GLSL alone, in a window of the render size (Escape
ends it): PATH is one fragment program (NAME.frag), or a folder of passes
run in this order every frame: buffer-a.frag, buffer-b.frag, buffer-c.frag,
buffer-d.frag (each optional) and image.frag, the one shown; common.glsl is
put before each, and the folder's .mp3 file is the music. A program either
defines mainImage(out vec4, in vec2) with iTime, iResolution, iMouse,
iFrame, iChannel0..3 and the like given to it, or main() with the uniforms
it declares (u_time, u_resolution, u_mouse, ...). What a pass reads is
declared in it, one line per sampler:
  #pragma input iChannel0 buffer-a     (a pass: this frame's result when it
                                        runs before, else its last one)
  #pragma input iChannel1 self         (its own previous frame)
  #pragma input iChannel2 stone.png    (an image in the folder)
  #pragma input iChannel3 music        (spectrum and waveform, 512 x 2)
  #pragma input iChannel0 keyboard     (keys down, pressed, toggled: 256 x 3)
or in play.json: {"passes": {"image": {"iChannel0": "buffer-a"}}}.

Options:
)" + cli::helpList(rules(), 14) +
           R"(
Options also take the form --name=value. Exit status: 0; 2 for bad options;
1 when the piece cannot be played (one line says why), or a capture fails;
128 + the signal that ended a capture.
)";
}
