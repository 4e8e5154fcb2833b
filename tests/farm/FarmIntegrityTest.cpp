// What fogline-farm proves about a render and what it touches, run as a
// program at 32 x 18: a render that mixes versions or frames of another
// size is never "verified", a frame of someone else's is never replaced,
// and nothing planted in the work folder leads it outside.

#include "FarmOptions.h"
#include "FarmRender.h"
#include "FarmTestSupport.h"
#include "PngFrameNames.h"
#include "Programs.h"
#include "SegmentTask.h"
#include "FoglinePiece.h"
#include "ofApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// planFolder hands this path to planFor, and the resized script below execs it as the real
// renderer.
std::string captureBuilt() { return (fs::path(FOGLINE_BINARY_DIR) / "fogline-capture").string(); }

// A work folder holding the manifest a render with these arguments makes,
// before anything is rendered.
void planFolder(const WorkFolder& folder, const std::vector<std::string>& renderArgs) {
    // The ASSERTs below leave this helper alone, not the test that called it: after a failure here
    // the caller goes on, with a folder that may lack its manifest.
    FarmOptions options;
    std::string error;
    ASSERT_TRUE(FarmOptions::parse(renderArgs, options, &error)) << error;
    // The plan comes from the same arguments the test then gives the farm, so the run finds its
    // own plan in the folder. A differing one would end it as "another plan" before the case under
    // test is reached.
    auto plan = FarmRender::planFor(options, &error, captureBuilt());
    ASSERT_TRUE(plan) << error;
    ASSERT_TRUE(folder.create(&error)) << error;
    // Only the plan is set. With no segment recorded as done, the folder looks like a render that
    // has everything still to do.
    Manifest m;
    m.plan = *plan;
    ASSERT_TRUE(folder.save(m, &error)) << error;
}

// A shell script as a piece's executable.
fs::path writePiece(const fs::path& path, const std::string& body) {
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before anything can run it.
    std::ofstream(path) << "#!/bin/bash\n" << body;
    // A file made by ofstream has no execute permission, and the farm has to start this one as a
    // program.
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// Counts newlines, so a last line without one is not counted: "a\nb" gives 1.
std::size_t lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Two frames at one per segment make two segments: segment 0 is frame 40 and segment 1 is frame
// 41. The frame names and the counts such as "2 failed" and "2 kept" expected below follow from
// this.
const std::vector<std::string> tiny = {"--first-frame",       "40", "--frames", "2",     "--segment-frames", "1",
                                       "--keyframe-interval", "1",  "--size",   "32x18", "--quiet"};

TEST(FarmIntegrityEndToEnd, LinksPlantedInTheWorkFolderAreRefusedBeforeAnythingRenders) {
    const fs::path dir = freshFarmFolder("planted");
    const fs::path outside = dir / "outside.txt";
    const fs::path nowhere = dir / "nowhere";
    struct Case {
        const char* name;
        fs::path planted;
        // A dangling link shows a different harm: opening it to create a file would make
        // `nowhere`, while a link to an existing file would have the user's text overwritten. The
        // checks after the run look for both.
        bool dangling;
    };
    for (const Case& c :
         {Case{"render-lock", "render.lock", false}, Case{"manifest-lock", "manifest.lock", true},
          Case{"state", "segment-000000.state.json", false}, Case{"log", "logs/segment-000000.log", true}}) {
        // Written afresh for each case, so damage done in one is not carried into the next.
        std::ofstream(outside) << "the user's";
        const WorkFolder folder(dir / c.name);
        const auto args =
            join({"render", "--png", (dir / c.name).string() + "-frames", "--workdir", folder.path().string()}, tiny);
        // The manifest is saved before the link is planted, so that the farm's run is the one to
        // meet the link, not this preparation.
        planFolder(folder, args);
        // create_symlink makes no parent folders, so the log case relies on folder.create having
        // made logs/ already.
        fs::create_symlink(c.dangling ? nowhere : outside, folder.path() / c.planted);
        const FarmRun run = runFarm(args);
        EXPECT_EQ(run.code, 1) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find((folder.path() / c.planted).string() + " is a symbolic link"), std::string::npos)
            << c.name << ": " << run.output;
        // A single line means the refusal is all that was printed, with no progress of a render
        // before it.
        EXPECT_EQ(lines(run.output), 1u) << run.output;
        EXPECT_EQ(contents(outside), "the user's") << c.name;
        EXPECT_FALSE(fs::exists(nowhere)) << c.name;
        EXPECT_FALSE(fs::exists(folder.pngFolder(0))) << c.name;
        EXPECT_FALSE(fs::exists(dir / (std::string(c.name) + "-frames"))) << c.name;
    }
}

TEST(FarmIntegrityEndToEnd, AFifoManifestIsOneLineAtOnce) {
    const fs::path dir = freshFarmFolder("fifo-manifest");
    const WorkFolder folder(dir / "w");
    ASSERT_TRUE(folder.create(nullptr));
    // mkfifo fails if the path exists, so this also requires that creating the folder leaves no
    // manifest behind.
    ASSERT_EQ(mkfifo(folder.manifestFile().c_str(), 0644), 0);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"status", folder.path().string()},
             join({"render", "--png", (dir / "frames").string(), "--workdir", folder.path().string()}, tiny)}) {
        const auto start = std::chrono::steady_clock::now();
        // Opening a FIFO for reading normally blocks until someone opens it for writing, and
        // nobody does here. The time limit turns such a hang into a failed test instead of a stuck
        // one.
        ProgramResult r = runProgram(join({farmProgram()}, args), std::chrono::seconds(30));
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(r.finished) << args[0] << " hung on a FIFO";
        EXPECT_FALSE(r.ok()) << r.output;
        EXPECT_NE(r.output.find(folder.manifestFile().string() + " is a FIFO"), std::string::npos) << r.output;
        EXPECT_EQ(lines(r.output), 1u) << r.output;
        // A second is the promise; the bound leaves room for a loaded machine.
        EXPECT_LT(took, std::chrono::seconds(5)) << args[0];
    }
}

// A piece whose capture exits 0 and reports every frame done proves
// nothing: its frames are looked at. And what it says is kept in its log
// only up to a cap, its last error line still the cause.
TEST(FarmIntegrityEndToEnd, APieceThatLiesFailsItsSegment) {
    const fs::path dir = freshFarmFolder("lying-piece");
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> outputs;
        std::string message;
    };
    // The script drops its first argument, replaces the value after --size and becomes the real
    // capture. Its video is therefore genuine and its report honest in form; only the size of the
    // picture gives it away.
    const std::string resized =
        "# The capture, at another size than it is asked for.\n"
        "shift\n"
        "args=(\"$@\")\n"
        "for i in \"${!args[@]}\"; do [ \"${args[$i]}\" = --size ] && args[$((i + 1))]=48x28; done\n"
        "exec " +
        captureBuilt() + " \"${args[@]}\"\n";
    // Noise writes 4096 random bytes under each expected name, for segment 0 frame_000040.png, and
    // reports success on descriptor 3. Chatty writes 20000 lines, about 1.07 million bytes, to
    // stderr before its error line, so the cause has to be found at the very end of an output too
    // long to keep whole.
    const std::vector<Case> cases = {
        {"noise",
         "# Noise as its frames, reported done.\n"
         "shift\n"
         "while [ $# -gt 0 ]; do\n"
         "    case \"$1\" in --png) dir=\"$2\";; --first-frame) first=\"$2\";; --frames) n=\"$2\";; esac\n"
         "    shift\n"
         "done\n"
         "mkdir -p \"$dir\"\n"
         "for ((k = first; k < first + n; k++)); do head -c 4096 /dev/urandom >\"$dir/$(printf frame_%06d.png $k)\"; "
         "done\n"
         "printf 'total=%s\\nrenderer=noise\\nprogress=continue\\nframe=%s\\noutcome=done\\nprogress=end\\n' \"$n\" "
         "\"$n\" >&3\n",
         {"--png"},
         "segment-000000.rendering-frames/frame_000040.png is not a PNG"},
        {"resized",
         resized,
         {"--video", "--png"},
         "segment-000000.rendering.mp4 is of 48 x 28, not 32 x 18 as planned"},
        {"chatty",
         "for ((i = 0; i < 20000; i++)); do echo \"line $i of what a chatty piece says on every frame\"; done >&2\n"
         "echo 'chatty: error: its last word' >&2\n"
         "printf 'total=1\\nprogress=continue\\noutcome=failed\\nprogress=end\\n' >&3\n"
         "exit 1\n",
         {"--png"},
         "--capture ended with exit status 1, reporting failed: its last word"},
    };
    for (const auto& c : cases) {
        // The script takes the bare case name in `dir`, so the work folder and the outputs get
        // suffixes of their own: noise, noise.farm, noise-frames.
        const fs::path piece = writePiece(dir / c.name, c.script);
        const WorkFolder folder(dir / (std::string(c.name) + ".farm"));
        std::vector<std::string> args = {"render", "--piece", piece.string(), "--workdir", folder.path().string(),
                                         "--jobs", "2"};
        for (const auto& output : c.outputs) {
            args.insert(args.end(), {output, (dir / c.name).string() + (output == "--png" ? "-frames" : ".mp4")});
        }
        const FarmRun run = runFarm(join(args, tiny));
        EXPECT_EQ(run.code, 1) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find("segment 0 (frames 40-40) failed: "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find("nothing joined"), std::string::npos) << run.output;
        const FarmRun status = runFarm({"status", folder.path().string()});
        // Read back by a second process, so the failures have to be recorded in the work folder
        // and not just printed. Both segments count, since the piece misbehaves in each.
        EXPECT_NE(status.output.find("0 done, 0 running, 2 failed"), std::string::npos) << status.output;
        EXPECT_EQ(unfinishedFiles(folder.path()), std::vector<std::string>{}) << c.name;
    }
    const fs::path chatter = WorkFolder(dir / "chatty.farm").logFile(0);
    // The log may hold the capped beginning, the kept tail and up to 4096 bytes besides, such as
    // the notice of what was left out.
    EXPECT_LT(fs::file_size(chatter), SegmentTask::outputLimit + SegmentTask::outputTail + 4096);
    EXPECT_NE(contents(chatter).find("bytes of the capture's output left out here"), std::string::npos);
    // The loop counts from 0, so 19999 is its last line: the end of the output survives the cut,
    // not only its beginning.
    EXPECT_NE(contents(chatter).find("line 19999 of what"), std::string::npos);
}

// The programs edited or the piece rebuilt while segments render: the
// segments fail, none is verified with another version, and the next run
// of the same command is another plan.
TEST(FarmIntegrityEndToEnd, ProgramsEditedOrThePieceRebuiltDuringARenderFailIt) {
    const fs::path dir = freshFarmFolder("mixed-versions");
    const fs::path programs = dir / "programs";
    std::string error;
    ofApp app;
    // The programs are written to a folder of the test's own, and the piece is copied below, so
    // the changes never touch the build's files.
    ASSERT_TRUE(foglineProgramFolder(app, programs.string()).writeMissing(&error)) << error;
    const fs::path piece = dir / "rings";
    fs::copy_file(fs::path(FOGLINE_BINARY_DIR) / "fogline-example-rings", piece);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::function<void()> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"edited",
         {"--shaders", programs.string()},
         [&] { std::ofstream(programs / "overlay.frag", std::ios::app) << "// edited\n"; },
         "the programs in " + programs.string() + " are not those the render began with"},
        {"rebuilt",
         {"--piece", piece.string()},
         [&] {
             // As a linker does: a new file renamed over the old one.
             fs::copy_file(piece, dir / "rings.new");
             // The extra bytes change the file's hash. They go into the copy because writing to an
             // executable that is running can be refused; the rename then swaps the name while
             // running processes keep the old file.
             std::ofstream(dir / "rings.new", std::ios::app) << "another build";
             fs::rename(dir / "rings.new", piece);
         },
         piece.string() + " is not the build the render began with"},
    };
    for (const auto& c : cases) {
        const WorkFolder folder(dir / (std::string(c.name) + ".farm"));
        const auto args = join(
            join({"render", "--png", (dir / c.name).string(), "--workdir", folder.path().string()}, c.options), tiny);
        CaptureProcess render(join({farmProgram()}, args), {}, dir / (std::string(c.name) + ".txt"));
        // The change has to wait until segment 0's capture is seen. Made earlier, it would be part
        // of the version the render began with, and nothing would fail.
        ASSERT_GT(captureOf(folder, 0, render), 0) << render.output();
        c.change();
        auto code = render.wait(std::chrono::duration_cast<std::chrono::seconds>(renderTimeout));
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, 1) << render.output();
        EXPECT_NE(render.output().find(c.message), std::string::npos) << c.name << ": " << render.output();
        // Whatever was recorded (segment 0, on a slow machine, may have
        // ended before the change) is of the version the render began with.
        const auto m = folder.load(nullptr);
        ASSERT_TRUE(m);
        // Two segments done would mean that the whole render escaped the change.
        EXPECT_LT(m->done.size(), 2u) << c.name;
        for (const auto& [i, r] : m->done) {
            EXPECT_EQ(r.pieceSha256, m->plan.pieceSha256) << c.name;
            EXPECT_EQ(r.shadersSha256, m->plan.shadersSha256) << c.name;
        }
        const FarmRun status = runFarm({"status", folder.path().string()});
        EXPECT_EQ(status.output.find("joined"), std::string::npos) << status.output;
        EXPECT_TRUE(PngFrameNames::framesIn((dir / c.name).string()).empty()) << c.name;
        // The arguments are the same but the programs or the piece are not, so the new plan
        // differs from the one in the manifest. Code 2 sets this refusal apart from the 1 of a
        // render that failed.
        const FarmRun again = runFarm(args);
        EXPECT_EQ(again.code, 2) << again.output;
        EXPECT_NE(again.output.find("holds another plan"), std::string::npos) << again.output;
    }
}

// A frame put into the PNG folder while the render runs is kept and named,
// after the video was published; once it is gone the same command
// finishes, the video it published counting as its own.
TEST(FarmIntegrityEndToEnd, AFramePlantedDuringTheRenderIsKeptAndTheSameCommandFinishes) {
    const fs::path dir = freshFarmFolder("planted-frame");
    const WorkFolder folder(dir / "w");
    const fs::path frames = dir / "frames";
    const fs::path video = dir / "v.mp4";
    const auto args = join({"render", "--png", frames.string(), "--video", video.string(), "--workdir",
                            folder.path().string(), "--no-audio"},
                           tiny);
    CaptureProcess render(join({farmProgram()}, args), {}, dir / "render.txt");
    // Planting after this point makes it a frame that appears during the render, not one the farm
    // could have found at its start.
    ASSERT_GT(captureOf(folder, 0, render), 0) << render.output();
    // The farm may not have made the output folder yet; if it has, this call changes nothing.
    fs::create_directories(frames);
    // Frame 41 is segment 1's, so the name is one the join itself has to write.
    std::ofstream(frames / "frame_000041.png") << "mine";
    auto code = render.wait(std::chrono::duration_cast<std::chrono::seconds>(renderTimeout));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1) << render.output();
    EXPECT_NE(render.output().find("1 frame(s) (frame_000041.png) appeared in " + frames.string() +
                                   " during the render and are kept"),
              std::string::npos)
        << render.output();
    EXPECT_EQ(contents(frames / "frame_000041.png"), "mine");
    // The run failed with code 1, yet the video stays: it was published before the frames were
    // refused.
    EXPECT_TRUE(fs::exists(video));
    EXPECT_EQ(unfinishedFiles(dir), std::vector<std::string>{});

    fs::remove(frames / "frame_000041.png");
    const FarmRun again = runFarm(args);
    ASSERT_EQ(again.code, 0) << again.output;
    // Both segments were finished by the first run, so only the join is left to do. It has to
    // accept the video already there as its own, or the command could not end with 0.
    EXPECT_NE(again.output.find("0 to render, 2 kept"), std::string::npos) << again.output;
    const FarmRun status = runFarm({"status", folder.path().string()});
    EXPECT_NE(status.output.find("joined: " + video.string() + " and " + frames.string() + "/ (verified)"),
              std::string::npos)
        << status.output;
}

}  // namespace
