/*
 * Gives an application the hooks the platform calls for its life cycle, input, window and sound,
 * with bodies that do nothing beyond tracking the mouse. ofRunApp() calls setup() once before the
 * frame loop and exit() once after it, while the window still stands. The move, drag, press and
 * release handlers share mouseX and mouseY.
 */
#pragma once
#include <string>
#include <vector>

class ofBaseSoundInput {
public:
    virtual ~ofBaseSoundInput() = default;
    virtual void audioIn(float*, int, int) {}
};

class ofBaseSoundOutput {
public:
    virtual ~ofBaseSoundOutput() = default;
    virtual void audioOut(float*, int, int) {}
};

// The application object: every handler does nothing unless overridden.
class ofBaseApp : public ofBaseSoundInput, public ofBaseSoundOutput {
public:
    ~ofBaseApp() override = default;
    virtual void setup() {}
    virtual void update() {}
    virtual void draw() {}
    virtual void exit() {}
    virtual void windowResized(int, int) {}
    virtual void keyPressed(int) {}
    virtual void keyReleased(int) {}
    // An override replaces this assignment too, unless it calls the base handler.
    virtual void mouseMoved(int x, int y) { mouseX = x; mouseY = y; }
    virtual void mouseDragged(int x, int y, int) { mouseX = x; mouseY = y; }
    virtual void mousePressed(int x, int y, int) { mouseX = x; mouseY = y; }
    virtual void mouseReleased(int x, int y, int) { mouseX = x; mouseY = y; }
    virtual void mouseScrolled(int, int, float, float) {}
    virtual void mouseEntered(int, int) {}
    virtual void mouseExited(int, int) {}
    virtual void dragEvent(const std::vector<std::string>&) {}
    virtual void gotMessage(const std::string&) {}

    int mouseX = 0;
    int mouseY = 0;
};
