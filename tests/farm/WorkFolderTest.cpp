#include "FarmTestSupport.h"
#include "WorkFolder.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST(WorkFolder, ManifestAndStatesSurviveARoundTrip) {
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
    EXPECT_EQ(back->done[2].width, testWidth);
    EXPECT_EQ(back->done[2].codec, "h264");
    EXPECT_TRUE(back->ownsVideo("v1") && back->ownsVideo("v2") && !back->ownsVideo("v3"));
    EXPECT_TRUE(back->ownsFrame("frame_000031.png", "f1"));
    EXPECT_FALSE(back->ownsFrame("frame_000032.png", "f1"));

    SegmentState s{"running", "node7", 123, 456, 3, 1.0, 2.0, ""};
    ASSERT_TRUE(folder.saveState(1, s));
    auto state = folder.loadState(1);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->capturePid, 456);
    EXPECT_EQ(state->framesDone, 3);
    EXPECT_FALSE(folder.loadState(0));
    // Nothing but the files themselves: no temporary left by the writes.
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        EXPECT_EQ(entry.path().string().find(".partial-"), std::string::npos) << entry.path();
    }
}

TEST(WorkFolder, DamagedManifestIsAnErrorNotACrash) {
    const WorkFolder folder(freshFarmFolder("damaged"));
    for (const std::string text : {"", "{", "{\"format\": 1}", "{\"format\": 9, \"plan\": {}}", "[1,2]",
                                   R"({"format":2,"plan":{"fps":60,"first_frame":0,"frame_count":3,"segment_frames":2,
                                   "keyframe_interval":2,"video":true,"png":false,"version":"x","capture_options":[],
                                   "music":true},"done":{"0":{"frames":"two"}}})",
                                   R"({"format":2,"plan":{"fps":60,"first_frame":0,"frame_count":3,"segment_frames":2,
                                   "keyframe_interval":2,"video":true,"png":false,"version":"x","capture_options":[],
                                   "music":true},"done":{"abc":{}}})",
                                   R"({"format":2,"plan":{"fps":29.97,"first_frame":0,"frame_count":3,"segment_frames":2,
                                   "keyframe_interval":2,"video":true,"png":false,"version":"x","capture_options":[],
                                   "music":true},"done":{}})"}) {
        std::ofstream(folder.manifestFile()) << text;
        std::string error;
        EXPECT_FALSE(folder.load(&error)) << text;
        EXPECT_NE(error.find("manifest.json"), std::string::npos) << error;
        // In words: no library's exception text.
        for (const char* library : {"json.exception", "stoul", "parse_error", "type_error"}) {
            EXPECT_EQ(error.find(library), std::string::npos) << error;
        }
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
    std::vector<pid_t> children;
    for (int t = 0; t < tasks; ++t) {
        pid_t pid = fork();
        if (pid == 0) {
            bool ok = true;
            for (int k = 0; k < 5; ++k) {
                const std::size_t index = static_cast<std::size_t>(t * 5 + k);
                ok = ok && folder.update([&](Manifest& x) { x.done[index].sha256 = std::to_string(index); }, nullptr);
            }
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto back = folder.load(nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->done.size(), 40u);
}

} // namespace
