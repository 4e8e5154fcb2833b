// What every backend's runner shares; each backend runs the loop its own way.
#include "ofAppRunner.h"
#include "ofAppRunnerBackend.h"
#include "ofLog.h"

int ofRunApp(ofBaseApp* app) {
    return ofRunApp(std::shared_ptr<ofBaseApp>(app));
}

bool ofAppRunnerCanStart(bool haveWindow, const ofBaseApp* app) {
    constexpr const char* module = "ofAppRunner";
    if (!haveWindow) {
        ofLogError(module, "ofRunApp(): there is no window to run in (ofCreateWindow failed or was not called)");
        return false;
    }
    if (!app) {
        ofLogError(module, "ofRunApp(): no application object");
        return false;
    }
    return true;
}
