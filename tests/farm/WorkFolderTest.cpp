/*
 * Exercises the farm's work folder on a real file system: the manifest and the segment states are
 * saved and read back, updated from several processes, and met in damaged, linked or FIFO form.
 * Further tests pin what may be deleted or adopted and when a log is moved aside. Each test works
 * in a folder of its own from freshFarmFolder(). Failures come back as a false or empty result
 * with the reason in an error string, and many tests compare that text, so changing a message
 * means changing the test.
 */
#include "FarmTestSupport.h"
#include "WorkFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST(WorkFolder, ManifestAndStatesSurviveARoundTrip) {
    // The work folder lies one level below the fresh one, so create() has to make it.
    const WorkFolder folder(freshFarmFolder("roundtrip") / "w");
    std::string error;
    ASSERT_TRUE(folder.create(&error)) << error;
    Manifest m;
    m.plan = testPlan(30, 10, 4);
    m.done[2] = recordFor(m.plan, 2);
    m.done[2].sha256 = "abc";
    m.done[2].framesSha256 = "def";
    m.done[2].renderer = "llvmpipe";
    m.done[2].seconds = 12.5;
    m.publishedVideo = {"v1", "v2"};
    m.publishedFrames["frame_000031.png"] = {"f1"};
    m.pngOutput = "/videos/frames";
    m.pngJoined = true;
    m.output = "/videos/piece.mp4";
    m.arrayJob = "41";
    m.joinJob = "42";
    ASSERT_TRUE(folder.save(m, &error)) << error;
    auto back = folder.load(&error);
    ASSERT_TRUE(back) << error;
    // differenceFrom() answers in text, and an empty string means the plans agree.
    EXPECT_EQ(back->plan.differenceFrom(m.plan), "");
    ASSERT_EQ(back->done.size(), 1u);
    EXPECT_EQ(back->done[2].sha256, "abc");
    EXPECT_EQ(back->done[2].framesSha256, "def");
    EXPECT_EQ(back->pngOutput, m.pngOutput);
    EXPECT_TRUE(back->pngJoined);
    EXPECT_EQ(back->done[2].renderer, "llvmpipe");
    EXPECT_EQ(back->done[2].seconds, 12.5);
    EXPECT_EQ(back->output, m.output);
    EXPECT_EQ(back->joinJob, "42");
    // Width and codec were not set by hand above; they come from recordFor() and must survive as
    // well.
    EXPECT_EQ(back->done[2].width, testWidth);
    EXPECT_EQ(back->done[2].codec, "h264");
    // A video is owned if its value is among those recorded. A frame needs name and value
    // together: "f1" was published as frame 31, so under the name of frame 32 it is not owned.
    EXPECT_TRUE(back->ownsVideo("v1") && back->ownsVideo("v2") && !back->ownsVideo("v3"));
    EXPECT_TRUE(back->ownsFrame("frame_000031.png", "f1"));
    EXPECT_FALSE(back->ownsFrame("frame_000032.png", "f1"));

    SegmentState s{"running", "node7", 123, 456, 3, 1.0, 2.0, ""};
    ASSERT_TRUE(folder.saveState(1, s));
    auto state = folder.loadState(1);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->capturePid, 456);
    EXPECT_EQ(state->framesDone, 3);
    // Only segment 1 had its state saved. A segment without a state file gives an empty result.
    EXPECT_FALSE(folder.loadState(0));
    // Nothing but the files themselves: no temporary left by the writes.
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        EXPECT_EQ(entry.path().string().find(".partial-"), std::string::npos) << entry.path();
    }
}

TEST(WorkFolder, DamagedManifestIsAnErrorNotACrash) {
    const WorkFolder folder(freshFarmFolder("damaged"));
    // The texts run from an empty file and cut-off JSON, through an array and formats 1 and 9, to
    // complete plans with a bad detail, such as "two" for a frame count, "abc" for a segment
    // index, 29.97 for the fps or -5 seconds.
    for (const std::string text :
         {"", "{", "{\"format\": 1}", "{\"format\": 9, \"plan\": {}}", "[1,2]",
          R"({"format":3,"plan":{"fps":60,"first_frame":0,"frame_count":3,"segment_frames":2,
                                   "keyframe_interval":2,"video":true,"png":false,"version":"x","capture_options":[],
                                   "music":true},"done":{"0":{"frames":"two"}}})",
          R"({"format":3,"plan":{"fps":60,"first_frame":0,"frame_count":3,"segment_frames":2,
                                   "keyframe_interval":2,"video":true,"png":false,"version":"x","capture_options":[],
                                   "music":true},"done":{"abc":{}}})",
          R"({"format":3,"plan":{"fps":29.97,"first_frame":0,"frame_count":3,"segment_frames":2,
                                   "keyframe_interval":2,"video":true,"png":false,"version":"x","capture_options":[],
                                   "music":true},"done":{}})",
          R"({"format":3,"plan":{"fps":60,"first_frame":0,"frame_count":3,"segment_frames":2,
                                   "keyframe_interval":2,"video":true,"png":false,"version":"x","capture_options":[],
                                   "music":true},"done":{"0":{"frames":2,"seconds":-5}}})",
          R"({"format":3,"plan":{"fps":60,"first_frame":0,"frame_count":3,"segment_frames":2,
                                   "keyframe_interval":2,"video":true,"png":false,"version":"x","capture_options":[],
                                   "music":true},"done":{},"published_frames":{"x":["a"]}})"}) {
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before load() opens it. Opening also truncates what the previous case wrote.
        std::ofstream(folder.manifestFile()) << text;
        std::string error;
        EXPECT_FALSE(folder.load(&error)) << text;
        EXPECT_NE(error.find("manifest.json"), std::string::npos) << error;
        // In words: no library's exception text.
        for (const char* library : {"json.exception", "stoul", "parse_error", "type_error"}) {
            EXPECT_EQ(error.find(library), std::string::npos) << error;
        }
        // The parser's own messages could run over several lines; the farm's must fit on one.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(WorkFolder, UpdatesFromManyProcessesAreAllKept) {
    const WorkFolder folder(freshFarmFolder("concurrent"));
    Manifest m;
    m.plan = testPlan(0, 40, 1);
    ASSERT_TRUE(folder.save(m, nullptr));
    // Tasks finishing at the same moment each add their record.
    constexpr int tasks = 8;
    // Real processes rather than threads: a mutex inside one process could not keep these updates
    // apart, so the protection has to work through the folder itself.
    std::vector<pid_t> children;
    for (int t = 0; t < tasks; ++t) {
        pid_t pid = fork();
        if (pid == 0) {
            bool ok = true;
            for (int k = 0; k < 5; ++k) {
                // Child t writes indices 5t to 5t + 4, so child 3 writes 15 to 19. No two children
                // share an index, and the eight of them fill all 40 segments of the plan. A single
                // lost update therefore shows as a smaller count at the end.
                const std::size_t index = static_cast<std::size_t>(t * 5 + k);
                ok = ok && folder.update([&](Manifest& x) { x.done[index].sha256 = std::to_string(index); }, nullptr);
            }
            // _exit() leaves at once, without the exit handlers and stream flushes copied from the
            // parent. Returning instead would let the child carry on with the rest of the test
            // run.
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        // Every child is waited for before the manifest is loaded, so the count below is taken
        // after the last write.
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto back = folder.load(nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->done.size(), 40u);
}

// Whatever is planted in a work folder, the farm reads, writes and creates
// nothing through it: each case in a folder of its own, refused naming the
// name, the link's target untouched (or not made).
TEST(WorkFolder, NothingIsFollowedOutOfTheFolder) {
    const fs::path dir = freshFarmFolder("links");
    const fs::path outside = dir / "outside.txt";
    const fs::path nowhere = dir / "nowhere";
    struct Case {
        // Also the name of the case's own work folder under dir.
        std::string name;
        fs::path planted;  // relative to the work folder
        // True points the link at a path that does not exist, which shows whether following it
        // would create something there. False points it at a real file whose contents must stay
        // the same.
        bool dangling;
        std::function<std::string(const WorkFolder&)> use;  // the error, empty if none
    };
    // Turns a call that reports through an error pointer into a function returning the error text,
    // so that calls with different results fit one table. The inner lambda keeps its own copy of
    // the call, since the parameter is gone once this one returns.
    const auto error = [](auto call) {
        return [call](const WorkFolder& folder) {
            std::string why;
            call(folder, &why);
            return why;
        };
    };
    const std::vector<Case> cases = {
        {"render-lock", "render.lock", false, error([](const WorkFolder& f, std::string* e) { f.lockRender(e); })},
        {"manifest-lock", "manifest.lock", true,
         error([](const WorkFolder& f, std::string* e) { f.update([](Manifest&) {}, e); })},
        {"state", "segment-000000.state.json", false,
         error([](const WorkFolder& f, std::string* e) { f.loadState(0, e); })},
        {"log", "logs/segment-000000.log", true, error([](const WorkFolder& f, std::string* e) { f.openLog(0, e); })},
        {"manifest", "manifest.json", false, error([](const WorkFolder& f, std::string* e) { f.load(e); })},
        {"segment", "segment-000000.mp4", false,
         error([](const WorkFolder& f, std::string* e) { f.sha256(f.segmentFile(0), e); })},
        {"scan", "segment-000001.mp4", true, error([](const WorkFolder& f, std::string* e) { f.refuseLinks(e); })},
    };
    for (const auto& c : cases) {
        // Written anew for each case, so damage done in one case is not reported again in the
        // next.
        std::ofstream(outside) << "the user's";
        const WorkFolder folder(dir / c.name);
        ASSERT_TRUE(folder.create(nullptr));
        Manifest m;
        m.plan = testPlan(0, 4, 2);
        ASSERT_TRUE(folder.save(m, nullptr));
        // The name may be taken already, as manifest.json is after the save, and create_symlink()
        // throws if it finds something there. Removing a name that does not exist is no error.
        fs::remove(folder.path() / c.planted);
        fs::create_symlink(c.dangling ? nowhere : outside, folder.path() / c.planted);
        const std::string why = c.use(folder);
        // The message must give the full path of the planted name, not of the link's target.
        EXPECT_NE(why.find((folder.path() / c.planted).string() + " is a symbolic link"), std::string::npos)
            << c.name << ": " << why;
        EXPECT_EQ(contents(outside), "the user's") << c.name;
        EXPECT_FALSE(fs::exists(nowhere)) << c.name;
    }
    // A link planted as a state file is replaced when the task writes it.
    const WorkFolder state(dir / "state");
    EXPECT_TRUE(state.saveState(0, {"running", "here", 1, 0, 0, 0, 0, ""}));
    // symlink_status() looks at the name itself. Plain status() would follow a link and report the
    // regular file behind it, so the check would pass even if the link were still there.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state.stateFile(0))));
    EXPECT_EQ(contents(outside), "the user's");
}

// A FIFO where a file should be is refused at once, not waited on.
TEST(WorkFolder, AFifoIsRefusedAtOnce) {
    const WorkFolder folder(freshFarmFolder("fifo"));
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // Code that simply opened the file would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(folder.manifestFile().c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(folder.stateFile(0).c_str(), 0644), 0);
    std::string error;
    EXPECT_FALSE(folder.load(&error));
    EXPECT_EQ(error, folder.manifestFile().string() + " is a FIFO, not a regular file as the farm makes it");
    error.clear();
    EXPECT_FALSE(folder.loadState(0, &error));
    EXPECT_NE(error.find("is a FIFO"), std::string::npos) << error;
}

// The farm deletes the plan's names and the frames in its PNG folders,
// nothing else; it takes no folder holding something else as its own.
TEST(WorkFolder, OnlyItsOwnNamesAreDeletedAndOnlyItsOwnFoldersAdopted) {
    const fs::path dir = freshFarmFolder("own");
    const WorkFolder folder(dir / "w");
    std::string error;
    EXPECT_TRUE(folder.adoptable(&error)) << error;  // not there yet
    ASSERT_TRUE(folder.create(&error)) << error;
    ASSERT_TRUE(folder.lockRender(&error)) << error;
    EXPECT_TRUE(folder.adoptable(&error)) << error;  // what a render that stopped at once leaves
    // Segment 1 gets finished and half-written frames, finished and half-written video and a
    // rendering folder. Among them lies one file of the user's; segment 2 and notes.txt are
    // neighbours that must survive.
    fs::create_directories(folder.pngFolder(1));
    std::ofstream(folder.pngFolder(1) / "frame_000002.png") << "frame";
    std::ofstream(folder.pngFolder(1) / "frame_000003.partial-Ab12Cd.png") << "half a frame";
    std::ofstream(folder.pngFolder(1) / "holiday.jpg") << "the user's";
    std::ofstream(folder.segmentFile(1)) << "segment";
    std::ofstream(dir / "w" / "segment-000001.rendering.partial-Xy12Zw.mp4") << "half a segment";
    fs::create_directories(folder.renderingPngFolder(1));
    std::ofstream(folder.renderingPngFolder(1) / "frame_000002.png") << "frame";
    std::ofstream(folder.segmentFile(2)) << "another segment";
    std::ofstream(dir / "w" / "notes.txt") << "the user's";
    // Without a manifest, a foreign file is enough to refuse the folder. The message lists
    // notes.txt alone and leaves out the segment files beside it.
    EXPECT_FALSE(folder.adoptable(&error));
    EXPECT_NE(error.find("holds files (notes.txt) and no manifest.json"), std::string::npos) << error;

    // A false result does not mean that nothing was touched: the farm's own frames and the segment
    // file are deleted, and only the foreign file and the folder holding it remain.
    EXPECT_FALSE(folder.clearSegment(1, &error));
    EXPECT_EQ(error, folder.pngFolder(1).string() +
                         " holds holiday.jpg, which the farm did not make: move it out of the work folder");
    EXPECT_EQ(contents(folder.pngFolder(1) / "holiday.jpg"), "the user's");
    EXPECT_FALSE(fs::exists(folder.pngFolder(1) / "frame_000002.png"));
    EXPECT_FALSE(fs::exists(folder.pngFolder(1) / "frame_000003.partial-Ab12Cd.png"));
    EXPECT_FALSE(fs::exists(folder.segmentFile(1)));
    fs::remove(folder.pngFolder(1) / "holiday.jpg");
    // With the foreign file moved away, a second call finishes the job and removes both PNG
    // folders.
    EXPECT_TRUE(folder.clearSegment(1, &error)) << error;
    EXPECT_FALSE(fs::exists(folder.pngFolder(1)));
    EXPECT_FALSE(fs::exists(folder.renderingPngFolder(1)));
    EXPECT_FALSE(fs::exists(dir / "w" / "segment-000001.rendering.partial-Xy12Zw.mp4"));
    EXPECT_EQ(contents(folder.segmentFile(2)), "another segment");
    EXPECT_EQ(contents(dir / "w" / "notes.txt"), "the user's");
}

TEST(WorkFolder, ALogPastItsCapIsMovedAsideAtTheNextOpen) {
    const WorkFolder folder(freshFarmFolder("log-cap"));
    ASSERT_TRUE(folder.create(nullptr));
    // One byte over the limit, the smallest size that has to be moved aside.
    std::ofstream(folder.logFile(0)) << std::string(WorkFolder::logLimit + 1, 'x');
    std::string error;
    auto log = folder.openLog(0, &error);
    ASSERT_TRUE(log) << error;
    EXPECT_EQ(fs::file_size(folder.logFile(0)), 0u);
    EXPECT_EQ(fs::file_size(folder.logFile(0).string() + ".1"), static_cast<std::uintmax_t>(WorkFolder::logLimit + 1));
    ASSERT_EQ(write(log->fd(), "more\n", 5), 5);
    // The five bytes written above are far below the limit, so this open must neither move nor
    // truncate the file.
    log = folder.openLog(0, &error);  // under the cap: appended to
    ASSERT_TRUE(log) << error;
    EXPECT_EQ(contents(folder.logFile(0)), "more\n");
}

} // namespace
