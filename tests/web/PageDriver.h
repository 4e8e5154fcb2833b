#pragma once
#include <filesystem>
#include <string>
#include <vector>

// The web build's page driven in headless Chromium by page_driver.py, and
// what it reported.
struct PageRun {
    std::string query;                   // the page's address parameters
    std::string renderer = "swiftshader";  // or "gl": ANGLE over Mesa (needs DISPLAY)
    bool click = false;                  // click once the page waits for the user
    std::vector<std::string> refuseExtensions;
    bool refuseWebGL2 = false;
};

struct PageReport {
    bool ran = false;  // the driver finished and its report was read
    std::string failure;  // why not, with the driver's output
    std::string state, message, audio, notice, renderer;
    std::string firstState, firstNotice;  // once the page had settled, before any click
    std::vector<std::string> log;
    int stillWidth = 0;
    int stillHeight = 0;
    double msPerUpdate = 0;
    std::vector<unsigned char> stillRgba;  // top row first
};

// The built site folder, or empty (with why) when this build has none.
std::filesystem::path webSite(std::string* why);
PageReport drivePage(const PageRun& run, const std::filesystem::path& folder);
