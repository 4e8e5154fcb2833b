// Each bad input, failing encoder and terminating signal: the capture says
// what happened in one line, exits with its status, and leaves no file that
// could pass for a finished video, no temporary file and no child behind;
// nothing it was not asked to write is touched. One process per case, run
// in parallel and reported one by one.

#include "CaptureProcess.h"
#include "FakeProgram.h"
#include "PngSequenceWriter.h"
#include "ProcessTable.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <thread>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// What a case waits for before it sends its signals: the capture is then
// past installing its handlers, or writing frames.
enum class Moment { start, temporaryVideo, firstPng };

// One run of the capture as data: how to prepare its folder, what to pass, and what must come out.
// The table names fields with designated initializers, which have to follow the order of
// declaration here, so moving a field means reordering the cases that use it. Fields with a
// default may be left out.
struct BadInput {
    // Serves as the test's name and as part of its folder's name, so it must be unique and hold
    // only letters, digits and underscores.
    std::string name;
    // "{dir}" stands for the case's own folder.
    std::vector<std::string> args;
    // Expected exit status: 2 for options refused, 1 for targets and encoders that fail, and 128
    // plus the signal number for an interrupted run, such as 130 for SIGINT (2) and 143 for
    // SIGTERM (15).
    int code;
    // Each text must occur somewhere in the output, in no set order, after "{dir}" is filled in. A
    // message with a varying number is given as the pieces around it, such as "kept " and " of 40
    // frames in ".
    std::vector<std::string> mentions;
    // Prepares the folder: fake programs (put in {dir}/bin, first on PATH),
    // files in the way.
    std::function<void(const fs::path&)> setup = {};
    // Sent in this order, 100 ms apart. When empty, the capture has to end by itself and moment is
    // not looked at.
    std::vector<int> signals = {};
    // Has to be something the case's options bring about: temporaryVideo needs a video called
    // out.mp4, firstPng needs a PNG folder.
    Moment moment = Moment::start;
    // Checks of its own, after the common ones.
    std::function<void(const fs::path&, const std::string&)> after = {};
    // PATH when {dir}/bin exists.
    std::string path = "{dir}/bin:/usr/bin:/bin";
    // Shell words run before the capture in the same process (exec 3>file).
    std::string shell = "";
};

std::string inDir(const std::string& text, const fs::path& dir) {
    // The braces are escaped because a regular expression would read them as a repeat count. Every
    // occurrence is replaced, and text without one comes back as it was.
    return std::regex_replace(text, std::regex("\\{dir\\}"), dir.string());
}

std::string contents(const fs::path& file) {
    // A file that is missing or cannot be opened reads as an empty string, so a user's file that
    // was deleted also fails the comparison with its old text.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Processes whose parent is this one: a child the capture left running is
// handed to us (we are its subreaper) when the capture ends.
std::vector<std::string> ourChildren() {
    std::vector<std::string> found;
    for (const auto& e : processTable()) {
        // The name goes along with the pid so that a failing test says which program was left
        // over.
        if (e.parent == getpid()) found.push_back(std::to_string(e.pid) + " " + e.name);
    }
    return found;
}

// Searches the whole tree below the folder for names with "partial" anywhere in them, which is
// wider than the prefix momentReached looks for. A case must therefore not put such a name into
// its folder itself. The path of the folder is not tested, only the names of entries below it.
std::vector<std::string> temporaryFiles(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.path().filename().string().find("partial") != std::string::npos) names.push_back(entry.path());
    }
    return names;
}

// Judges the capture's progress from outside, by the files that have appeared in the case's
// folder. The test calls it again and again until it is true or the capture has ended; start needs
// no file and is true at once.
bool momentReached(Moment moment, const fs::path& dir) {
    if (moment == Moment::start) return true;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Finding the prefix at position 0 means the name starts with it: "out.partial-1.mp4"
        // counts, "out.mp4" does not.
        if (moment == Moment::temporaryVideo && name.rfind("out.partial-", 0) == 0) return true;
        if (moment == Moment::firstPng && PngSequenceWriter::isFrameName(name)) return true;
    }
    return false;
}

// An encoder that takes 100000 bytes, complains and exits with status 3, so that the failure comes
// while frames flow and not at the start. The case using it expects both the status and the
// complaint in the capture's message.
void dyingFfmpeg(const fs::path& dir) {
    writeFakeProgram(dir / "bin", "ffmpeg",
                     "head -c 100000 > /dev/null\necho 'fake ffmpeg: simulated crash' >&2\nexit 3\n");
}

// Holds no state of its own: what a case needs is in its BadInput and its folder.
class CaptureBadInputEndToEnd : public testing::TestWithParam<BadInput> {};

// Prepares the folder, starts the capture, sends the signals if there are any, waits for the end
// and only then examines the output, the files and the processes. The checks on what is left
// behind depend on that order, since temporary files and children are to be expected while the
// capture runs.
TEST_P(CaptureBadInputEndToEnd, OneLineTheRightStatusAndNothingLeftBehind) {
    const BadInput& c = GetParam();
    // Must come before the capture starts. Without it an orphaned encoder would be handed to
    // another ancestor or to init, and ourChildren would find nothing to report.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const fs::path dir = freshTestFolder("bad-" + c.name);
    // Before PATH is chosen below, because setup is what creates the bin folder tested there.
    if (c.setup) c.setup(dir);
    std::vector<std::string> argv{CaptureProcess::executable().string()};
    // The shell takes the first word after its script as $0, here the capture program, and the
    // options appended next as "$@". exec then replaces the shell, so the capture keeps its pid
    // and its open descriptors, and signals reach it directly. The list copies argv[0] before the
    // assignment discards the old vector.
    if (!c.shell.empty()) argv = {"/bin/sh", "-c", inDir(c.shell, dir) + " exec \"$0\" \"$@\"", argv[0]};
    for (const std::string& arg : c.args) argv.push_back(inDir(arg, dir));
    CaptureProcess::Environment env;
    // Only cases with fake programs get a PATH of their own. Those that test for a missing program
    // narrow it to {dir}/bin alone, so that an installed one is not found instead.
    if (fs::exists(dir / "bin")) env["PATH"] = inDir(c.path, dir);
    CaptureProcess capture(argv, env, dir / "output.txt");
    ASSERT_TRUE(capture.started());
    if (!c.signals.empty()) {
        // Follows the capture: as long as it runs, it is on its way there.
        while (!momentReached(c.moment, dir) && !capture.wait(0s)) std::this_thread::sleep_for(20ms);
        // A run that ended early would make the signal pointless, and the failure would otherwise
        // show up only as an odd exit status.
        ASSERT_FALSE(capture.wait(0s).has_value()) << "ended before its signal: " << capture.output();
        for (std::size_t i = 0; i < c.signals.size(); ++i) {
            // Ordinary signals do not queue: two SIGINTs pending together would arrive as one, and
            // the second Ctrl-C would not be tested.
            if (i > 0) std::this_thread::sleep_for(100ms);
            capture.signal(c.signals[i]);
        }
    }
    const auto code = capture.waitWhileRunning();
    const std::string output = capture.output();
    // Stops here if there is no status, because the code below dereferences it and looks for
    // leftovers of a finished run.
    ASSERT_TRUE(code.has_value()) << "still running: " << output;
    EXPECT_EQ(*code, c.code) << output;
    for (const auto& text : c.mentions) {
        EXPECT_NE(output.find(inDir(text, dir)), std::string::npos) << text << " in: " << output;
    }
    std::size_t lines = 0;
    // Counts occurrences of the prefix. The step by one moves the next search past the match just
    // found: a hit at 0 is followed by a search from 1.
    for (std::size_t at = 0; (at = output.find("fogline-capture:", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << "one line from fogline-capture itself: " << output;
    EXPECT_EQ(output.find("[error]"), std::string::npos) << output;
    // The text after << is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(temporaryFiles(dir).empty()) << temporaryFiles(dir).front();
    // By now the capture has exited, so any child it did not wait for has us as its parent.
    EXPECT_TRUE(ourChildren().empty()) << "left running: " << ourChildren().front();
    // A check of the case's own replaces the one for out.mp4 instead of adding to it, because some
    // cases put a file or a FIFO there beforehand. A case that gives one and still must not
    // produce a video has to test that itself, as framesOnDiskAsSaid does.
    if (c.after) {
        c.after(dir, output);
    } else {
        EXPECT_FALSE(fs::exists(dir / "out.mp4"));
    }
}

// Beyond the largest double, which has 309 digits, and so beyond any built-in integer as well.
// Like the other constants the table copies, it has to stay above badInputs: within a source file
// such objects are initialised from top to bottom.
const std::string nines(400, '9');

// A video target or frames that were there before stay as they were.
auto unchanged(const std::string& name, const std::string& text) {
    // Captures copies, since the arguments may be temporaries that are gone when the test calls
    // the function.
    return [=](const fs::path& dir, const std::string&) { EXPECT_EQ(contents(dir / name), text) << name; };
}

auto stillA(fs::file_type type, const std::string& path) {
    return [=](const fs::path& dir, const std::string&) {
        const std::string p = inDir(path, dir);
        // symlink_status does not follow links, so a target replaced by a link to something of the
        // right type is noticed too.
        EXPECT_EQ(fs::symlink_status(p).type(), type) << p;
    };
}

// Nothing the run was asked to make is there.
auto nothingAt(std::vector<std::string> paths) {
    return [=](const fs::path& dir, const std::string&) {
        // A missing parent counts as absent, so naming the topmost folder, such as {dir}/no for
        // {dir}/no/such/v.mp4, covers what lies beneath it.
        for (const auto& p : paths) EXPECT_FALSE(fs::exists(inDir(p, dir))) << p;
    };
}

// A user's file the outputs named, and nothing else made.
const std::string usersVideo = "a user's video";
void withUsersVideo(const fs::path& dir) {
    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before a link is made or the capture starts.
    std::ofstream(dir / "keep.mp4") << usersVideo;
}

// The count in the closing line is the number of frames on disk.
void framesOnDiskAsSaid(const fs::path& dir, const std::string& output) {
    std::smatch m;
    // Takes the two numbers out of the closing line: "kept 1 of 2 frames" gives m[1] = 1 and m[2]
    // = 2. Without a match there is nothing to compare, so the assertion returns from this
    // function.
    ASSERT_TRUE(std::regex_search(output, m, std::regex("kept ([0-9]+) of ([0-9]+) frames"))) << output;
    EXPECT_EQ(PngSequenceWriter::framesIn((dir / "frames").string()).size(), std::stoul(m[1])) << output;
    // Guards the case itself: had every frame been written, the failure or signal would have come
    // too late to test an unfinished sequence.
    EXPECT_LT(std::stoi(m[1]), std::stoi(m[2]));
    EXPECT_FALSE(fs::exists(dir / "out.mp4"));
}

// The cases, grouped by how far the capture gets before it stops. One without .after is checked
// for the absence of {dir}/out.mp4, so its video should go by that name or the check finds nothing
// to object to. Cases run in parallel and must keep to their own {dir}; the paths outside it are
// ones the capture is expected to refuse.
const std::vector<BadInput> badInputs = {
    // Options: exit 2 before anything else.
    {.name = "UnknownOption", .args = {"--frames", "1", "--video", "{dir}/out.mp4", "--colour", "red"}, .code = 2,
     .mentions = {"unknown option '--colour'"}},
    {.name = "NegativeStart", .args = {"--start", "-1", "--frames", "1", "--video", "{dir}/out.mp4"}, .code = 2,
     .mentions = {"--start", "'-1'"}},
    {.name = "TextForFrames", .args = {"--frames", "ten", "--video", "{dir}/out.mp4"}, .code = 2,
     .mentions = {"--frames", "'ten'"}},
    {.name = "TextForFps", .args = {"--frames", "1", "--fps", "fast", "--video", "{dir}/out.mp4"}, .code = 2,
     .mentions = {"--fps", "'fast'"}},
    {.name = "ZeroFrames", .args = {"--frames", "0", "--video", "{dir}/out.mp4"}, .code = 2,
     .mentions = {"nothing to capture"}},
    {.name = "ZeroDuration", .args = {"--duration", "0.001", "--video", "{dir}/out.mp4"}, .code = 2,
     .mentions = {"zero frames"}},
    {.name = "NoOutput", .args = {"--frames", "1"}, .code = 2, .mentions = {"nothing to write"}},
    {.name = "StartBeyondADouble", .args = {"--start", nines, "--frames", "1", "--video", "{dir}/out.mp4"}, .code = 2,
     .mentions = {"--start takes a number of seconds from 0 to 864000"}},
    {.name = "FramesBeyondAnInteger", .args = {"--frames", nines, "--video", "{dir}/out.mp4"}, .code = 2,
     .mentions = {"--frames takes a whole number from 1 to 864000000"}},

    // Targets: exit 1 before rendering, nothing touched.
    {.name = "PngFolderCannotBeCreated", .args = {"--frames", "1", "--png", "{dir}/plain-file/frames"}, .code = 1,
     .mentions = {"cannot create the PNG folder", "plain-file"},
     .setup = [](const fs::path& dir) { std::ofstream(dir / "plain-file") << "not a folder"; }},
    {.name = "PngFolderCannotBeWritten", .args = {"--frames", "1", "--png", "/proc/1"}, .code = 1,
     .mentions = {"cannot write into the PNG folder /proc/1"}},
    {.name = "VideoFolderCannotBeWritten", .args = {"--frames", "1", "--video", "/proc/1/out.mp4"}, .code = 1,
     .mentions = {"cannot write into the video folder /proc/1"}},
    {.name = "VideoIsAFolder", .args = {"--frames", "1", "--video", "{dir}"}, .code = 1, .mentions = {"is a folder"},
     .after = stillA(fs::file_type::directory, "{dir}")},
    {.name = "VideoIsADevice", .args = {"--frames", "1", "--video", "/dev/null", "--overwrite"}, .code = 1,
     .mentions = {"/dev/null is a device"}, .after = stillA(fs::file_type::character, "/dev/null")},
    {.name = "VideoIsAFifo", .args = {"--frames", "1", "--video", "{dir}/out.mp4", "--overwrite"}, .code = 1,
     .mentions = {"is a FIFO; it is never replaced"},
     .setup = [](const fs::path& dir) { mkfifo((dir / "out.mp4").c_str(), 0600); },
     .after = stillA(fs::file_type::fifo, "{dir}/out.mp4")},
    {.name = "VideoExists", .args = {"--frames", "1", "--video", "{dir}/out.mp4"}, .code = 1,
     .mentions = {"out.mp4 exists (give --overwrite"},
     .setup = [](const fs::path& dir) { std::ofstream(dir / "out.mp4") << "an earlier video"; },
     .after = unchanged("out.mp4", "an earlier video")},
    {.name = "PngFolderHoldsEarlierFrames", .args = {"--frames", "1", "--png", "{dir}/frames"}, .code = 1,
     .mentions = {"already holds 1 frame (frame_000007.png); give --overwrite"},
     .setup =
         [](const fs::path& dir) {
             // The run asks for a single frame from the default start while the folder holds
             // number 7, so the refusal is about earlier frames of any number and not just about a
             // name to be written again.
             fs::create_directories(dir / "frames");
             // Not a PNG at all: the expected message counts it as a frame, so the name alone
             // decides.
             std::ofstream(dir / "frames" / "frame_000007.png") << "an earlier frame";
         },
     .after = unchanged("frames/frame_000007.png", "an earlier frame")},
    {.name = "FfmpegMissing", .args = {"--frames", "1", "--video", "{dir}/out.mp4", "--png", "{dir}/frames"},
     .code = 1, .mentions = {"the ffmpeg program was not found"},
     .setup = [](const fs::path& dir) { writeFakeProgram(dir / "bin", "unrelated", "exit 0\n"); },
     .after = nothingAt({"{dir}/out.mp4", "{dir}/frames"}), .path = "{dir}/bin"},
    {.name = "FfprobeMissing", .args = {"--frames", "1", "--video", "{dir}/out.mp4", "--png", "{dir}/frames"},
     .code = 1, .mentions = {"the ffprobe program was not found"},
     .setup = [](const fs::path& dir) { writeFakeProgram(dir / "bin", "ffmpeg", "exit 0\n"); },
     .after = nothingAt({"{dir}/out.mp4", "{dir}/frames"}), .path = "{dir}/bin"},

    // Outputs that are one another, or a user's file, however spelled:
    // refused before anything is opened or made, the file as it was.
    {.name = "VideoAndPngAreOne", .args = {"--frames", "1", "--video", "{dir}/v.mp4", "--png", "{dir}/v.mp4"},
     .code = 1, .mentions = {"--video {dir}/v.mp4 and --png {dir}/v.mp4 are the same"},
     .after = nothingAt({"{dir}/v.mp4"})},
    {.name = "VideoAndProgressAreOne",
     .args = {"--frames", "1", "--video", "{dir}/v.mp4", "--progress", "{dir}/./v.mp4"}, .code = 1,
     .mentions = {"are the same"}, .after = nothingAt({"{dir}/v.mp4"})},
    {.name = "PngAndProgressAreOne", .args = {"--frames", "1", "--png", "{dir}/p", "--progress", "{dir}/p"},
     .code = 1, .mentions = {"are the same"}, .after = nothingAt({"{dir}/p"})},
    {.name = "ProgressIsAFrameOfThePngFolder",
     .args = {"--frames", "1", "--png", "{dir}/f", "--progress", "{dir}/f/frame_000000.png"}, .code = 1,
     .mentions = {"is named as a frame of --png"},
     .setup = [](const fs::path& dir) { fs::create_directories(dir / "f"); },
     .after = [](const fs::path& dir, const std::string&) { EXPECT_TRUE(fs::is_empty(dir / "f")); }},
    {.name = "ProgressIsTheExistingVideo",
     .args = {"--frames", "1", "--video", "{dir}/keep.mp4", "--progress", "{dir}/keep.mp4"}, .code = 1,
     .mentions = {"keep.mp4 exists (give --overwrite"}, .setup = withUsersVideo,
     .after = unchanged("keep.mp4", usersVideo)},
    {.name = "ProgressIsTheVideoToOverwrite",
     .args = {"--frames", "1", "--video", "{dir}/keep.mp4", "--overwrite", "--progress", "{dir}/keep.mp4"},
     .code = 1, .mentions = {"are the same"}, .setup = withUsersVideo, .after = unchanged("keep.mp4", usersVideo)},
    {.name = "ProgressIsAHardLinkOfTheVideo",
     .args = {"--frames", "1", "--video", "{dir}/keep.mp4", "--overwrite", "--progress", "{dir}/progress.txt"},
     .code = 1, .mentions = {"are the same"},
     .setup =
         [](const fs::path& dir) {
             // First, because a hard link needs an existing file to point to.
             withUsersVideo(dir);
             // Two names for one file: comparing the paths as text cannot show that they are the
             // same, yet writing progress into one would ruin the other.
             fs::create_hard_link(dir / "keep.mp4", dir / "progress.txt");
         },
     .after = unchanged("keep.mp4", usersVideo)},
    {.name = "ProgressDescriptorIsOpenOnTheVideo",
     .args = {"--frames", "1", "--video", "{dir}/keep.mp4", "--overwrite", "--progress", "3"}, .code = 1,
     .mentions = {"--progress 3 and --video {dir}/keep.mp4 are the same"}, .setup = withUsersVideo,
     .after = unchanged("keep.mp4", usersVideo), .shell = "exec 3>>{dir}/keep.mp4;"},
    {.name = "AUserFileAsProgressOfARefusedRun",
     .args = {"--frames", "1", "--video", "{dir}/keep.mp4", "--progress", "{dir}/notes.txt"}, .code = 1,
     .mentions = {"keep.mp4 exists"},
     .setup =
         [](const fs::path& dir) {
             withUsersVideo(dir);
             // The run is refused because of keep.mp4, a file other than this one. The text
             // survives only if the progress file is not truncated before the video target has
             // been checked.
             std::ofstream(dir / "notes.txt") << "mine";
         },
     .after = unchanged("notes.txt", "mine")},

    // Missing folders on the way are an error, not made.
    {.name = "VideoFolderMissing", .args = {"--frames", "1", "--video", "{dir}/no/such/v.mp4"}, .code = 1,
     .mentions = {"the video folder {dir}/no/such does not exist"}, .after = nothingAt({"{dir}/no"})},
    {.name = "ProgressFolderMissing",
     .args = {"--frames", "1", "--png", "{dir}/frames", "--progress", "{dir}/no/such/p.txt"}, .code = 1,
     .mentions = {"the progress folder {dir}/no/such does not exist"},
     .after = nothingAt({"{dir}/no", "{dir}/frames"})},
    {.name = "PngFolderParentMissing", .args = {"--frames", "1", "--png", "{dir}/no/such/frames"}, .code = 1,
     .mentions = {"the folder {dir}/no/such does not exist"}, .after = nothingAt({"{dir}/no"})},

    // Encoders that fail once frames flow: a frame or two at full size each.
    {.name = "FfmpegDies", .args = {"--frames", "2", "--png", "{dir}/frames", "--video", "{dir}/out.mp4"}, .code = 1,
     .mentions = {"ffmpeg stopped taking frames", "exit status 3", "fake ffmpeg: simulated crash", "kept 1 of 2 frames"},
     .setup = dyingFfmpeg, .after = framesOnDiskAsSaid},
    // The real ffmpeg on a disk full after a few kilobytes, without -xerror:
    // "Error writing trailer", and exit status 0.
    {.name = "DiskFullButFfmpegExitsZero", .args = {"--frames", "1", "--video", "{dir}/out.mp4"}, .code = 1,
     .mentions = {"ffmpeg reported an error although it exited with status 0", "File too large"},
     .setup =
         [](const fs::path& dir) {
             // Each turn of the loop drops the first argument and appends it again unless it is
             // -xerror, which keeps the order: "-y -xerror o" ends as "-y o". The limit of one
             // block stands in for a full disk. Ignoring XFSZ, which exec passes on, makes writes
             // fail with "File too large" instead of killing ffmpeg. The absolute path is needed
             // because PATH leads back to this script.
             writeFakeProgram(dir / "bin", "ffmpeg",
                              "for a; do shift; [ \"$a\" = -xerror ] || set -- \"$@\" \"$a\"; done\n"
                              "ulimit -f 1\ntrap '' XFSZ\nexec /usr/bin/ffmpeg \"$@\"\n");
         }},
    // Says nothing, exits 0, leaves a file no player opens.
    {.name = "FfmpegLiesSilently", .args = {"--frames", "1", "--video", "{dir}/out.mp4"}, .code = 1,
     .mentions = {"does not read back"},
     .setup =
         [](const fs::path& dir) {
             // The empty loop leaves the last argument, the output file, in $last, and
             // ${last#file:} strips the "file:" in front. cat takes in all the frames first, so
             // the capture sees no broken pipe and has only the unreadable result to go by.
             writeFakeProgram(dir / "bin", "ffmpeg",
                              "for last; do :; done\ncat > /dev/null\nprintf 'not a video' > \"${last#file:}\"\n");
         }},

    // Refused before anything is created.
    {.name = "VideoPathNamesAFolder", .args = {"--frames", "1", "--video", "{dir}/sub/"}, .code = 2,
     .mentions = {"names a folder"},
     .after = [](const fs::path& dir, const std::string&) { EXPECT_FALSE(fs::exists(dir / "sub")); }},
    {.name = "ProgressDescriptorNotOpen", .args = {"--frames", "1", "--video", "{dir}/out.mp4", "--progress", "87"},
     .code = 2, .mentions = {"descriptor 87 is not open for writing"}},
    {.name = "PngLeftWithoutItsFolder", .args = {"--frames", "1", "--png", "--overwrite"}, .code = 2,
     .mentions = {"--png '--overwrite' looks like an option"},
     .after = [](const fs::path&, const std::string&) { EXPECT_FALSE(fs::exists("--overwrite")); }},
    {.name = "FirstFrameBeyondTenDays",
     .args = {"--first-frame", "864000000", "--fps", "1", "--frames", "1", "--png", "{dir}/f"}, .code = 2,
     .mentions = {"--first-frame 864000000 is more than ten days at 1 fps (at most 864000)"}},

    // Terminating signals, as a user or a scheduler sends them.
    {.name = "SigintWhileStarting", .args = {"--frames", "40", "--video", "{dir}/out.mp4"}, .code = 130,
     .mentions = {"interrupted by SIGINT; no video written to"}, .signals = {SIGINT}, .moment = Moment::temporaryVideo},
    {.name = "SighupFromAClosedTerminal", .args = {"--frames", "40", "--video", "{dir}/out.mp4"}, .code = 129,
     .mentions = {"interrupted by SIGHUP"}, .signals = {SIGHUP}, .moment = Moment::temporaryVideo},
    {.name = "Sigquit", .args = {"--frames", "40", "--video", "{dir}/out.mp4"}, .code = 131,
     .mentions = {"interrupted by SIGQUIT"}, .signals = {SIGQUIT}, .moment = Moment::temporaryVideo},
    {.name = "SecondCtrlCShortlyAfterTheFirst", .args = {"--frames", "40", "--video", "{dir}/out.mp4"}, .code = 130,
     .mentions = {"interrupted by SIGINT"}, .signals = {SIGINT, SIGINT}, .moment = Moment::temporaryVideo},
    {.name = "SigtermWhileWritingFrames",
     .args = {"--frames", "40", "--png", "{dir}/frames", "--video", "{dir}/out.mp4"}, .code = 143,
     .mentions = {"interrupted by SIGTERM; kept ", " of 40 frames in ", "no video written to"}, .signals = {SIGTERM},
     .moment = Moment::firstPng, .after = framesOnDiskAsSaid},
    // An encoder that stops reading: the write to it blocks, the signal
    // still ends the capture, and the encoder with it.
    {.name = "SigtermWithAStalledEncoder",
     .args = {"--frames", "40", "--png", "{dir}/frames", "--video", "{dir}/out.mp4"}, .code = 143,
     .mentions = {"interrupted by SIGTERM; kept "},
     .setup = [](const fs::path& dir) { writeFakeProgram(dir / "bin", "ffmpeg", "exec sleep 600\n"); },
     .signals = {SIGTERM}, .moment = Moment::firstPng, .after = framesOnDiskAsSaid},
};

// Names each test after its case, so one can be picked with a filter ending in, say, /FfmpegDies
// instead of by an index that shifts when cases are added.
INSTANTIATE_TEST_SUITE_P(Cases, CaptureBadInputEndToEnd, testing::ValuesIn(badInputs),
                         [](const testing::TestParamInfo<BadInput>& info) { return info.param.name; });

} // namespace
