// fogline's start in the order of its steps: the command line read first
// (a bad one refused before anything opens), then the window requested, then
// the application object made, value-initialised, then the main loop that
// sets it up. Run in this process against the display the suite is given.

#include "FoglinePiece.h"
#include "ofAppRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::vector<std::string> steps;

// The piece as the loop gets it, watched: its set-up, and an end after its
// first frame.
class Watched : public ofBaseApp {
public:
    explicit Watched(std::unique_ptr<ofBaseApp> app) : piece(std::move(app)) {}
    void setup() override {
        steps.push_back(ofGetWidth() == 16 && ofGetHeight() == 9 ? "set up in the window" : "set up elsewhere");
        piece->setup();
    }
    void update() override {
        piece->update();
        ofExit();
    }
    void draw() override { piece->draw(); }

    std::unique_ptr<ofBaseApp> piece;
};

int start(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    const ofxAppFactory factory = [](const ofxPieceRun& run) {
        // The window's own size is 24 x 10: 16 x 9 is the app's screen in it.
        steps.push_back(ofGetWidth() == 16 && ofGetHeight() == 9 ? "app made with the window" : "app made first");
        // What a default-initialised app would read in its place, poisoned.
        void* stale = ::operator new(sizeof(ofApp));
        std::memset(stale, 0xab, sizeof(ofApp));
        ::operator delete(stale);
        std::unique_ptr<ofBaseApp> app = makeFoglineApp(run);
        const ofApp& piece = static_cast<const ofApp&>(*app);
        if (piece.width != 0 || piece.height != 0) steps.push_back("app not value-initialised");
        return std::make_unique<Watched>(std::move(app));
    };
    return ofxRunPiece(static_cast<int>(argv.size()), argv.data(), foglinePiece(), factory,
                       [](ofBaseApp& app) { return foglinePrograms(*static_cast<Watched&>(app).piece); });
}

TEST(FoglineStart, TheWindowThenTheAppValueInitialisedThenTheLoop) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the suite runs under a display";
    setenv("ALSOFT_DRIVERS", "null", 1);
    steps.clear();
    EXPECT_EQ(start({"fogline", "--size", "0x0"}), 2);
    EXPECT_TRUE(steps.empty()) << "a bad command line is refused before anything";
    EXPECT_EQ(start({"fogline", "--window", "24x10", "--size", "16x9"}), 0);
    EXPECT_EQ(steps, (std::vector<std::string>{"app made with the window", "set up in the window"}));
}

}  // namespace
