#include "ofApp.h"
#include "ofAppRunner.h"

int main() {
    ofGLWindowSettings settings;
    settings.width = 1920;
    settings.height = 1080;
    settings.windowMode = OF_FULLSCREEN;
    settings.title = "";
    settings.setGLVersion(2, 1);
    if (!ofCreateWindow(settings)) {
        return 1;
    }
    // Value-initialised: width and height read 0 until setup().
    return ofRunApp(new ofApp());
}
