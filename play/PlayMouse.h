#pragma once
#include <array>

// iMouse from the pointer's button, in render pixels from the bottom-left:
// xy where the pointer is while the button is held (and where it was let go
// after); zw where it went down, z negative once it is up again, w
// negative but in the frame the button went down.
class PlayMouse {
public:
    void press(float x, float y);
    void drag(float x, float y);
    void release(float x, float y);
    // After a frame's passes: the press is no longer this frame's.
    void endFrame() { clicked = false; }
    std::array<float, 4> value() const;

private:
    bool down = false;
    bool clicked = false;
    float x = 0, y = 0, pressX = 0, pressY = 0;
};
