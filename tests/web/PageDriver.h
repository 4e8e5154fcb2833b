#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// The web build's page driven in headless Chromium by page_driver.py, and
// what it reported.
struct PageRun {
    std::string query;                   // the page's address parameters
    std::string renderer = "swiftshader";  // or "gl": ANGLE over Mesa (needs DISPLAY)
    bool click = false;                  // click once the page waits for the user
    std::vector<std::string> refuseExtensions;
    bool refuseWebGL2 = false;
    std::vector<std::string> removeGlobals;  // window's APIs taken away before the page's scripts
    int watchSeconds = 0;                    // then follow the running page this long
    bool file = false;                       // opened from the disk (file://), not served
    std::vector<std::string> missing;        // site files answered 404 ("fogline.wasm")
    std::vector<std::string> damaged;        // site files served as bytes that are not theirs
    std::vector<std::pair<std::string, std::string>> replaced;  // site file, the file served instead
    std::vector<double> viewport;            // CSS width, height, device pixel ratio
    bool claimGpu = false;                   // WebGL names a GPU whatever draws
    bool countAudio = false;                 // count the audio contexts the page makes
    std::string steps;                       // a JSON array of page_driver.py's visitor steps
};

struct PageReport {
    bool ran = false;  // the driver finished and its report was read
    std::string failure;  // why not, with the driver's output
    std::string state, message, audio, notice, renderer;
    std::string firstState, firstNotice;  // once the page had settled, before any click
    double settledAfterSeconds = 0;       // from the load until then
    bool noticeFits = false;              // the notice, as then, within the window
    int audioContexts = -1;               // as counted (countAudio)
    std::string steps;                    // what each step saw, JSON
    std::vector<std::string> log;
    std::vector<std::string> console;  // the browser console's errors
    int stillWidth = 0;
    int stillHeight = 0;
    double msPerUpdate = 0;
    std::vector<unsigned char> stillRgba;  // top row first
    // While followed: the render sizes seen in turn, the longest a script
    // waited for the page's answer and the median wait, the longest task the
    // page ran in its set-up (from the click on) and while the piece ran (by
    // its own Long Tasks record, if it kept one; 0 when none took over
    // 50 ms), the frame rate at the last size.
    std::vector<std::string> sizes;
    double longestAnswerMs = 0;
    double medianAnswerMs = 0;
    bool longTasksRecorded = false;
    double longestSetupTaskMs = 0;
    double longestTaskMs = 0;
    // The running piece's tasks over 50 ms, and the frames it drew while
    // followed.
    int playingLongTasks = 0;
    int framesWatched = 0;
    double settledFps = 0;
    double settledSeconds = 0;
};

// The built site folder, or empty (with why) when this build has none.
std::filesystem::path webSite(std::string* why);
PageReport drivePage(const PageRun& run, const std::filesystem::path& folder);
// Several loads of the page in one browser (started once: it is costly), one
// after the other; all runs use the first one's renderer.
std::vector<PageReport> drivePages(const std::vector<PageRun>& runs, const std::filesystem::path& folder);
