#pragma once
#include "ofTexture.h"

#include <array>
#include <vector>

// The keyboard as a pass reads it: a 256 x 3 texture, the value in red,
// green and blue, texel (code, row) 1 or 0 for
//   row 0: the key is down;
//   row 1: it went down since the frame before (held keys repeating do not count);
//   row 2: a toggle, flipped at each press.
// Codes are those of browsers' key events: letters 65 to 90, digits 48 to
// 57, Space 32, Left 37, Up 38, Right 39, Down 40, Home 36, End 35; other
// keys below 256 by the window's code, the rest not at all.
class PlayKeyboard {
public:
    static constexpr int keys = 256;
    static constexpr int rows = 3;
    enum Row {
        Down = 0,
        Pressed = 1,
        Toggled = 2
    };

    // The texel column of a key as keyPressed receives it; -1 for none.
    static int codeOf(int key);

    void press(int key);
    void release(int key);
    // After a frame's passes: row 1 starts again.
    void endFrame();
    bool value(int code, Row row) const { return state[row][static_cast<std::size_t>(code)]; }

    // Uploads what changed (allocating at the first call); needs the GL
    // context.
    void upload();
    const ofTexture& getTexture() const { return texture; }

private:
    std::array<std::array<bool, keys>, rows> state{};
    bool changed = true;
    std::vector<float> pixels;
    ofTexture texture;
};
