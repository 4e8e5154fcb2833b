// The piece in a browser: app/main.cpp's steps, with what the page's
// address may ask for (an exact still frame, a smaller render size).
#include "WebOptions.h"
#include "ofApp.h"
#include "ofAppRunner.h"
#include "ofLog.h"
#include "ofWebPage.h"

#include <memory>

int main() {
    std::map<std::string, std::string> parameters;
    for (const std::string& name : WebOptions::names()) {
        if (std::string value = ofWebPageParameter(name); !value.empty()) parameters[name] = value;
    }
    WebOptions options;
    std::string error;
    if (!WebOptions::parse(parameters, options, &error)) {
        ofLogError("fogline", "the page's address: " + error);
        ofWebReport("failed", "the page's address: " + error);
        return 2;
    }
    ofWebSetDrivenUpdates(options.updateTimes());

    ofGLWindowSettings settings;
    settings.width = options.width;
    settings.height = options.height;
    settings.windowMode = OF_FULLSCREEN;
    settings.title = "";
    settings.setGLVersion(2, 1);
    if (!ofCreateWindow(settings)) {
        return 1;
    }
    auto app = std::make_shared<ofApp>();
    // The canvas is the render size; the page scales it to the window.
    app->renderWidth = options.width;
    app->renderHeight = options.height;
    return ofRunApp(std::move(app));
}
