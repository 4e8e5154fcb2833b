// fogline-farm run as a program on the complete piece with the local engine,
// at a few frames: every frame costs a full 1920 x 1080 pass through the
// chain, and every segment a capture's start-up and five lead-in updates.

#include "Programs.h"
#include "FarmTestSupport.h"
#include "FarmOptions.h"
#include "FarmRender.h"
#include "MediaCheck.h"
#include "PngFrameNames.h"
#include "FoglinePiece.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

bool processAlive(long pid) {
    return pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0;
}

// Frames 30 to 32 with a key frame every two, in segments of two: a
// segment of a length that is not a multiple of 3 (nor a whole number of
// milliseconds) joined to another.
const std::vector<std::string> captureRange = {"--start", "0.5", "--frames", "3", "--keyframe-interval", "2"};
const std::vector<std::string> rangeArgs = [] {
    auto args = captureRange;
    args.insert(args.end(), {"--segment-frames", "2"});
    return args;
}();

bool sameFile(const fs::path& a, const fs::path& b) {
    struct stat x {}, y {};
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

TEST(FarmLocalEndToEnd, KilledTaskFailsItsSegmentAndTheNextRenderRedoesOnlyThat) {
    const fs::path dir = freshFarmFolder("local");
    const fs::path video = dir / "piece.mp4";
    const fs::path frames = dir / "frames";
    const WorkFolder folder(dir / "piece.farm");

    // One straight capture of the range with the same options.
    auto straight =
        runCapture(join(captureRange, {"--video", (dir / "straight.mp4").string(), "--png", (dir / "straight").string()}));
    ASSERT_EQ(straight.code, 0) << straight.output;

    const auto args = join({"render", "--video", video.string(), "--png", frames.string(), "--quiet"}, rangeArgs);
    const FarmRun first = renderKillingCapture(args, {}, folder, 1);
    EXPECT_EQ(first.code, 1) << first.output;
    EXPECT_NE(first.output.find("segment 1 (frames 32-32) failed: fogline-capture ended with killed by signal 9"),
              std::string::npos)
        << first.output;
    EXPECT_NE(first.output.find("log: " + folder.logFile(1).string()), std::string::npos) << first.output;
    EXPECT_NE(first.output.find("1 of 2 segments failed; nothing joined"), std::string::npos) << first.output;
    EXPECT_FALSE(fs::exists(video));
    EXPECT_TRUE(PngFrameNames::framesIn(frames.string()).empty());
    EXPECT_EQ(unfinishedFiles(dir), std::vector<std::string>{});
    FarmRun status = runFarm({"status", folder.path().string()});
    EXPECT_NE(status.output.find("segment 0    frames 30-31  done, verified"), std::string::npos) << status.output;
    EXPECT_NE(status.output.find("segment 1    frames 32-32  failed (fogline-capture ended with killed by signal 9"),
              std::string::npos)
        << status.output;

    FarmRun second = runFarm(args);
    ASSERT_EQ(second.code, 0) << second.output;
    EXPECT_NE(second.output.find("1 to render, 1 kept"), std::string::npos) << second.output;
    EXPECT_NE(second.output.find("3 PNGs in " + frames.string() + " (hard links)"), std::string::npos)
        << second.output;
    status = runFarm({"status", folder.path().string()});
    EXPECT_NE(status.output.find("joined: " + video.string() + " and " + frames.string() + "/ (verified)"),
              std::string::npos)
        << status.output;

    // What one straight capture gives: the same decoded frames at the same
    // (even) times, the same sound, the same PNGs byte for byte, those
    // without a copy.
    const auto md5 = videoFrameMd5(video);
    EXPECT_EQ(presentationTimes(md5), (std::vector<long long>{0, 1, 2}));
    EXPECT_EQ(md5, videoFrameMd5(dir / "straight.mp4"));
    EXPECT_EQ(videoFrameMd5(video, "0:a:0"), videoFrameMd5(dir / "straight.mp4", "0:a:0"));
    EXPECT_EQ(compareFrameFolders(dir / "straight", frames), "");
    EXPECT_TRUE(sameFile(frames / "frame_000032.png", folder.pngFolder(1) / "frame_000032.png"));

    // A frame changed behind the farm's back (through the joined folder: a
    // link to the segment's file) fails its segment, which is rendered
    // again and joined anew.
    {
        std::fstream f(frames / "frame_000030.png", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(-10, std::ios::end);
        f.put('x');
    }
    FarmRun third = runFarm(args);
    ASSERT_EQ(third.code, 0) << third.output;
    EXPECT_NE(third.output.find("segment 0 does not match its checksum; rendering it again"), std::string::npos)
        << third.output;
    EXPECT_NE(third.output.find("1 to render, 1 kept"), std::string::npos) << third.output;
    EXPECT_EQ(videoFrameMd5(video), md5);
    EXPECT_EQ(compareFrameFolders(dir / "straight", frames), "");
    EXPECT_EQ(unfinishedFiles(dir), std::vector<std::string>{});
}

TEST(FarmLocalEndToEnd, OneFrameInASegmentLargerThanTheRange) {
    const fs::path dir = freshFarmFolder("one-frame");
    const fs::path video = dir / "one.mp4";
    FarmRun run = runFarm({"render", "--video", video.string(), "--start", "1", "--frames", "1", "--segment-frames", "120"});
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("frames 60-60 (1 at 60 fps) in 1 segment of 120"), std::string::npos) << run.output;
    EXPECT_EQ(presentationTimes(videoFrameMd5(video)), std::vector<long long>{0});
}

TEST(FarmLocalEndToEnd, InterruptStopsEveryTaskAndLeavesNoTemporaryFiles) {
    const fs::path dir = freshFarmFolder("interrupt");
    const WorkFolder folder(dir / "w");
    std::vector<std::string> argv = {farmProgram(), "render", "--video", (dir / "v.mp4").string(), "--workdir",
                                     folder.path().string(), "--jobs", "2"};
    argv.insert(argv.end(), rangeArgs.begin(), rangeArgs.end());
    CaptureProcess process(argv, {}, dir / "out.txt");
    const long first = captureOf(folder, 0, process);
    const long second = captureOf(folder, 1, process);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    process.signal(SIGINT);
    auto code = process.wait(std::chrono::minutes(5));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 130) << process.output();
    EXPECT_FALSE(processAlive(first));
    EXPECT_FALSE(processAlive(second));
    EXPECT_FALSE(fs::exists(dir / "v.mp4"));
    EXPECT_EQ(unfinishedFiles(dir), std::vector<std::string>{});
    FarmRun status = runFarm({"status", folder.path().string()});
    EXPECT_NE(status.output.find("0 done, 0 running, 2 failed"), std::string::npos) << status.output;
    EXPECT_NE(status.output.find("failed (interrupted"), std::string::npos) << status.output;
}

// Every file under a folder with its checksum: what a refused render must
// leave as it was.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // The lock a refused render took in an existing work folder is the farm's own.
        if (e.path().filename() == "render.lock") continue;
        files[e.path().string()] = e.is_regular_file() ? MediaCheck::sha256(e.path(), nullptr).value_or("?") : "dir";
    }
    return files;
}

void writeManifestWith(const WorkFolder& folder, const std::string& key, const nlohmann::json& value) {
    ASSERT_TRUE(folder.create(nullptr));
    Manifest m;
    m.plan = testPlan(0, 6, 2);
    ASSERT_TRUE(folder.save(m, nullptr));
    auto j = nlohmann::json::parse(std::ifstream(folder.manifestFile()));
    j["plan"][key] = value;
    std::ofstream(folder.manifestFile()) << j.dump();
}

TEST(FarmBadInputEndToEnd, RefusedWithOneLineAndNothingTouched) {
    const fs::path dir = freshFarmFolder("bad");
    std::ofstream(dir / "a-file") << "not a folder";
    // A work folder of another plan, with something of the user's in it.
    const WorkFolder other(dir / "other");
    ASSERT_TRUE(other.create(nullptr));
    Manifest m;
    m.plan = testPlan(0, 6, 2);
    m.renderId = "host:1:2";
    ASSERT_TRUE(other.save(m, nullptr));
    std::ofstream(other.path() / "keep.txt") << "mine";
    // Manifests whose numbers are out of bounds.
    writeManifestWith(WorkFolder(dir / "fractional"), "fps", 29.97);
    writeManifestWith(WorkFolder(dir / "huge"), "frame_count", 1000000000000000LL);
    // The user's files where the render would write.
    std::ofstream(dir / "mine.mp4") << "the user's video";
    fs::create_directories(dir / "frames");
    std::ofstream(dir / "frames" / "frame_000001.png") << "the user's frame";
    // A render of the same plan that finished a segment, in the default
    // work folder of a video that is in the way.
    const fs::path finished = dir / "finished.mp4";
    std::ofstream(finished) << "the user's other video";
    {
        FarmOptions o;
        std::string error;
        ASSERT_TRUE(FarmOptions::parse({"render", "--video", finished.string(), "--frames", "3"}, o, &error)) << error;
        auto plan = FarmRender::planFor(o, &error, (fs::path(FOGLINE_BINARY_DIR) / "fogline-capture").string());
        ASSERT_TRUE(plan) << error;
        ASSERT_TRUE(makeDoneSegments(WorkFolder(dir / "finished.farm"), *plan, "elsewhere.mp4"));
    }
    // A folder of the user's that is not a work folder, with names a work
    // folder would have.
    fs::create_directories(dir / "mine" / "segment-000001-frames");
    std::ofstream(dir / "mine" / "segment-000000.mp4") << "the user's";
    std::ofstream(dir / "mine" / "segment-000001-frames" / "holiday.jpg") << "the user's";
    // A link among the frames, and a link to a work folder.
    fs::create_directories(dir / "linked");
    fs::create_symlink(dir / "a-file", dir / "linked" / "frame_000000.png");
    fs::create_symlink(other.path(), dir / "alias");
    const auto before = snapshot(dir);

    struct Case {
        std::vector<std::string> args;
        CaptureProcess::Environment env;
        int code;
        std::string message;
    };
    const std::string video = (dir / "v.mp4").string();
    const std::string work = (dir / "w").string();
    const std::vector<Case> cases = {
        {{"render", "--video", video, "--frames", "3", "--engine", "slurm"},
         {{"PATH", "/nonexistent"}},
         2,
         "--engine slurm needs sbatch on PATH"},
        {{"render", "--video", video, "--frames", "3", "--workdir", other.path().string()},
         {},
         2,
         "holds another plan (this one is frames 0-2 (3 at 60 fps) in 1 segment of 120, video instead of frames 0-5"},
        {{"render", "--video", video, "--frames", "3", "--workdir", (dir / "a-file" / "w").string()},
         {},
         1,
         "cannot create the work folder"},
        {{"status", (dir / "nothing").string()}, {}, 1, "is not a work folder of fogline-farm"},
        {{"render", "--video", "/dev/null", "--frames", "3", "--workdir", work}, {}, 2, "/dev/null"},
        {{"render", "--png", (dir / "a-file").string(), "--frames", "3", "--workdir", work},
         {},
         1,
         "cannot create the PNG folder"},
        {{"render", "--video", video}, {}, 2, "say how much to capture"},
        // Nothing of the user's is replaced without --overwrite.
        {{"render", "--video", (dir / "mine.mp4").string(), "--frames", "3", "--workdir", work},
         {},
         2,
         "mine.mp4 exists (give --overwrite to replace it)"},
        {{"render", "--png", (dir / "frames").string(), "--frames", "3", "--workdir", work},
         {},
         2,
         "holds 1 frame(s) this render did not make (frame_000001.png); give --overwrite"},
        // Found before the work, not at the join.
        {{"render", "--video", "/proc/fogline/v.mp4", "--frames", "3", "--workdir", work},
         {},
         2,
         "cannot write into the video folder /proc/fogline"},
        {{"render", "--video", (dir / "out").string() + "/", "--frames", "3", "--workdir", work},
         {},
         2,
         "names a folder"},
        {{"render", "--video", video, "--frames", "3", "--shaders", (dir / "no-programs").string(), "--workdir", work},
         {},
         2,
         "not a folder"},
        // The changed default work folder is named, with how to keep it.
        {{"render", "--video", finished.string(), "--frames", "3"},
         {},
         2,
         "finished.mp4 exists (give --overwrite to replace it); to keep its 1 finished segments with other outputs, "
         "give --workdir " +
             (dir / "finished.farm").string()},
        // Bounds, on the command line and in a manifest, at once.
        {{"render", "--png", (dir / "many").string(), "--frames", "2000", "--segment-frames", "1", "--workdir", work},
         {},
         2,
         "2000 segments; the number of segments must be from 1 to 1001"},
        {{"status", (dir / "fractional").string()}, {}, 1, "the plan's fps must be a whole number from 1 to 1000"},
        // A task or join of an earlier render (a cancelled Slurm array) leaves the folder alone.
        {{"task", "--workdir", other.path().string(), "--index", "0", "--render", "stale"},
         {},
         2,
         "segment 0: the work folder now belongs to another render (host:1:2); this task of stale does nothing"},
        {{"join", "--workdir", other.path().string(), "--render", "stale"},
         {},
         1,
         "join: the work folder now belongs to another render (host:1:2); nothing joined"},
        {{"render", "--video", video, "--frames", "3", "--workdir", (dir / "huge").string()},
         {},
         1,
         "the plan's frame_count must be a whole number from 1 to 864000000"},
        // A folder that holds anything and no manifest is not taken.
        {{"render", "--video", video, "--frames", "3", "--workdir", (dir / "mine").string()},
         {},
         2,
         "holds files (segment-000000.mp4) and no manifest.json: it is not a work folder of fogline-farm"},
        // The outputs lie apart from each other and from the work folder,
        // through links too; a link among the frames is never replaced.
        {{"render", "--video", work, "--frames", "3", "--workdir", work},
         {},
         2,
         "--video " + work + " is the work folder"},
        {{"render", "--video", work + "/segment-000000.mp4", "--frames", "3", "--workdir", work, "--overwrite"},
         {},
         2,
         "--video " + work + "/segment-000000.mp4 is inside the work folder " + work},
        {{"render", "--png", work + "/frames", "--frames", "3", "--workdir", work},
         {},
         2,
         "--png " + work + "/frames is inside the work folder"},
        {{"render", "--png", dir.string(), "--frames", "3", "--workdir", work},
         {},
         2,
         "--png " + dir.string() + " holds the work folder " + work},
        {{"render", "--video", (dir / "alias" / "v.mp4").string(), "--frames", "3", "--workdir", other.path().string()},
         {},
         2,
         "is inside the work folder " + other.path().string()},
        {{"render", "--png", (dir / "p").string(), "--video", (dir / "p" / "frame_001010.png").string(), "--frames",
          "3", "--workdir", work},
         {},
         2,
         "--video " + (dir / "p" / "frame_001010.png").string() + " is inside the PNG folder"},
        {{"render", "--png", (dir / "linked").string(), "--frames", "1", "--workdir", work, "--overwrite"},
         {},
         2,
         (dir / "linked" / "frame_000000.png").string() + " is a symbolic link; it is never replaced, even with "
                                                          "--overwrite"},
        // What the farm sets itself is not for --sbatch-arg.
        {{"render", "--video", video, "--frames", "3", "--engine", "slurm", "--sbatch-arg=--array=0-3"},
         {},
         2,
         "--sbatch-arg '--array=0-3' is refused: --array is the farm's own"},
    };
    for (const auto& c : cases) {
        FarmRun run = runFarm(c.args, c.env);
        EXPECT_EQ(run.code, c.code) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    }
    EXPECT_EQ(snapshot(dir), before);
    EXPECT_FALSE(fs::exists(video));
    EXPECT_FALSE(fs::exists(dir / "w"));
    EXPECT_FALSE(fs::exists(dir / "p"));
}

// One render per work folder: a second is refused at once, naming the
// first, which goes on to give the straight capture's frames; the capture's
// settings (--size here) pass through and are part of the plan.
TEST(FarmLocalEndToEnd, ASecondRenderOfTheFolderIsRefusedAtOnce) {
    const fs::path dir = freshFarmFolder("concurrent");
    const WorkFolder folder(dir / "w");
    const std::vector<std::string> range = {"--first-frame", "40", "--frames", "2", "--keyframe-interval", "1",
                                            "--size", "64x36"};
    auto args = join({"render", "--png", (dir / "frames").string(), "--video", (dir / "v.mp4").string(),
                      "--workdir", folder.path().string(), "--segment-frames", "1", "--quiet"},
                     range);
    std::vector<std::string> argv = {farmProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    CaptureProcess first(argv, {}, dir / "first.txt");
    ASSERT_GT(captureOf(folder, 0, first), 0) << first.output();

    const FarmRun second = runFarm(args);
    EXPECT_EQ(second.code, 1) << second.output;
    EXPECT_NE(second.output.find("another render holds the work folder " + folder.path().string() +
                                 " (fogline-farm process " + std::to_string(first.pid())),
              std::string::npos)
        << second.output;
    EXPECT_EQ(std::count(second.output.begin(), second.output.end(), '\n'), 1) << second.output;

    auto code = first.wait(std::chrono::duration_cast<std::chrono::seconds>(renderTimeout));
    ASSERT_TRUE(code);
    ASSERT_EQ(*code, 0) << first.output();
    auto straight = runCapture(join(range, {"--png", (dir / "straight").string(), "--video",
                                            (dir / "straight.mp4").string()}));
    ASSERT_EQ(straight.code, 0) << straight.output;
    EXPECT_EQ(compareFrameFolders(dir / "straight", dir / "frames"), "");
    EXPECT_EQ(videoFrameMd5(dir / "v.mp4"), videoFrameMd5(dir / "straight.mp4"));
    EXPECT_EQ(unfinishedFiles(dir), std::vector<std::string>{});
    // The renderer is named from the capture's own report.
    FarmRun status = runFarm({"status", folder.path().string()});
    EXPECT_NE(status.output.find("llvmpipe"), std::string::npos) << status.output;

    // Another size is another plan.
    args.back() = "32x18";
    const FarmRun resized = runFarm(args);
    EXPECT_EQ(resized.code, 2) << resized.output;
    EXPECT_NE(resized.output.find("made with other capture settings"), std::string::npos) << resized.output;
}

// --shaders passes through, its files' checksum is part of the plan, and a
// capture that fails says its own cause in the farm's line.
TEST(FarmLocalEndToEnd, ShadersPassThroughAndAFailedCaptureSaysWhy) {
    const fs::path dir = freshFarmFolder("shaders");
    const fs::path programs = dir / "programs";
    std::string error;
    ofApp app;
    ASSERT_TRUE(foglineProgramFolder(app, programs.string()).writeMissing(&error)) << error;
    std::ofstream(programs / "overlay.frag") << "void main() { gl_FragColor = vec4(0.25, 0.5, 0.75, 1.0); }\n";
    const std::vector<std::string> range = {"--frames", "1", "--size", "32x18", "--shaders", programs.string()};
    const auto args = join({"render", "--png", (dir / "frames").string(), "--workdir", (dir / "w").string(), "--quiet"},
                           range);
    FarmRun run = runFarm(args);
    ASSERT_EQ(run.code, 0) << run.output;
    auto straight = runCapture(join(range, {"--png", (dir / "straight").string()}));
    ASSERT_EQ(straight.code, 0) << straight.output;
    EXPECT_EQ(compareFrameFolders(dir / "straight", dir / "frames"), "");

    std::ofstream(programs / "overlay.frag") << "void main() {\n    gl_FragColor = vec4(1.0) +;\n}\n";
    run = runFarm(args);
    EXPECT_EQ(run.code, 2) << run.output;
    EXPECT_NE(run.output.find("made with other programs (--shaders)"), std::string::npos) << run.output;

    run = runFarm(join({"render", "--png", (dir / "broken").string(), "--workdir", (dir / "w2").string(), "--quiet"},
                       range));
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_NE(run.output.find("segment 0 (frames 0-0) failed: fogline-capture ended with exit status 1, reporting "
                              "failed: the programs in " + programs.string() + " do not all build"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(unfinishedFiles(dir), std::vector<std::string>{});
}

// A piece made on the framework renders its own segments through its
// --capture, and the joined video and PNGs are those of its straight capture.
TEST(FarmLocalEndToEnd, APieceOfOneselfRendersWhatItsStraightCaptureRenders) {
    const fs::path dir = freshFarmFolder("piece");
    const fs::path piece = dir / "rings";
    fs::copy_file(fs::path(FOGLINE_BINARY_DIR) / "fogline-example-rings", piece);
    // Its music, where the piece looks for it (beside itself).
    fs::create_directories(dir / "data");
    fs::copy_file(fs::path(FOGLINE_BINARY_DIR) / "data" / "music.mp3", dir / "data" / "music.mp3");
    const auto range = join(captureRange, {"--size", "32x18"});
    const auto args = join({"render", "--piece", piece.string(), "--video", (dir / "farm.mp4").string(), "--png",
                            (dir / "frames").string(), "--workdir", (dir / "w").string(), "--quiet",
                            "--segment-frames", "2"},
                           range);
    FarmRun run = runFarm(args);
    ASSERT_EQ(run.code, 0) << run.output;
    const auto manifest = WorkFolder(dir / "w").load(nullptr);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->plan.piece, piece.string());
    EXPECT_EQ(manifest->plan.pieceSha256, MediaCheck::sha256(piece, nullptr));

    CaptureProcess straight(join({piece.string(), "--capture", "--quiet", "--video", (dir / "straight.mp4").string(),
                                  "--png", (dir / "straight").string()},
                                 range),
                            {}, dir / "straight.log");
    ASSERT_EQ(straight.waitWhileRunning(), 0) << straight.output();
    EXPECT_EQ(compareFrameFolders(dir / "straight", dir / "frames"), "");
    EXPECT_EQ(videoFrameMd5(dir / "farm.mp4"), videoFrameMd5(dir / "straight.mp4"));
    EXPECT_EQ(videoFrameMd5(dir / "farm.mp4", "0:a:0"), videoFrameMd5(dir / "straight.mp4", "0:a:0"));

    // Another build of the piece is another plan; what is not a program is
    // refused with one line.
    std::ofstream(piece, std::ios::app) << "another build";
    run = runFarm(args);
    EXPECT_EQ(run.code, 2) << run.output;
    EXPECT_NE(run.output.find("made by another build of the piece (--piece)"), std::string::npos) << run.output;
    for (const fs::path& notProgram : {dir / "data" / "music.mp3", dir / "data", dir / "missing"}) {
        run = runFarm({"render", "--piece", notProgram.string(), "--png", (dir / "other").string(), "--frames", "1"});
        EXPECT_EQ(run.code, 2) << run.output;
        const std::string said = "fogline-farm: --piece " + notProgram.string() + ": not an executable file";
        EXPECT_EQ(run.output.rfind(said, 0), 0u) << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    }
    EXPECT_FALSE(fs::exists(dir / "other.farm"));

    // The cause its capture reports (error=) is the cause a failed
    // segment gives.
    const fs::path programs = dir / "programs";
    fs::create_directories(programs);
    std::ofstream(programs / "rings.frag") << "void main() {\n    gl_FragColor = vec4(1.0) +;\n}\n";
    run = runFarm(join({"render", "--piece", piece.string(), "--png", (dir / "broken").string(), "--workdir",
                        (dir / "w2").string(), "--quiet", "--shaders", programs.string()},
                       range));
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_NE(run.output.find("failed: " + piece.string() + " --capture ended with exit status 1, reporting failed: "
                              "the programs in " + programs.string() + " do not all build"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(unfinishedFiles(dir), std::vector<std::string>{});
}

} // namespace
