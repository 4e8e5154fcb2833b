/*
 * Turns key events into a small texture of flags that shaders sample. press and release edit the
 * flags and note that something changed, endFrame clears the row of fresh presses, and upload
 * rebuilds the texture only after a change. A frame's passes have to run between upload and
 * endFrame, or they miss the presses made since the last one.
 */
#include "PlayKeyboard.h"

#include "ofAppRunner.h"
#include "ofGLConstants.h"

namespace {
// Browsers' codes for the keys the window reports by codes of its own.
constexpr int browserLeft = 37, browserUp = 38, browserRight = 39, browserDown = 40, browserHome = 36, browserEnd = 35;
}  // namespace

int PlayKeyboard::codeOf(int key) {
    switch (key) {
    case OF_KEY_LEFT: return browserLeft;
    case OF_KEY_UP: return browserUp;
    case OF_KEY_RIGHT: return browserRight;
    case OF_KEY_DOWN: return browserDown;
    case OF_KEY_HOME: return browserHome;
    case OF_KEY_END: return browserEnd;
    default: break;
    }
    // Both cases of a letter share a column, 'a' (97) giving 97 - 97 + 65 = 65, so a release finds
    // its press even if Shift changed in between.
    if (key >= 'a' && key <= 'z') return key - 'a' + 'A';
    return key >= 0 && key < keys ? key : -1;
}

void PlayKeyboard::press(int key) {
    const int code = codeOf(key);
    if (code < 0 || state[Down][static_cast<std::size_t>(code)]) return;  // a repeat
    const auto c = static_cast<std::size_t>(code);
    state[Down][c] = true;
    state[Pressed][c] = true;
    state[Toggled][c] = !state[Toggled][c];
    changed = true;
}

void PlayKeyboard::release(int key) {
    const int code = codeOf(key);
    if (code < 0 || !state[Down][static_cast<std::size_t>(code)]) return;
    state[Down][static_cast<std::size_t>(code)] = false;
    changed = true;
}

void PlayKeyboard::endFrame() {
    for (bool& pressed : state[Pressed]) {
        // Clearing a press is a change too; unnoted, the texture would keep the 1 in the next
        // frame.
        changed = changed || pressed;
        pressed = false;
    }
}

void PlayKeyboard::upload() {
    if (!texture.isAllocated()) {
        texture.allocate(keys, rows, GL_RGBA32F);
        changed = true;
    }
    if (!changed) return;
    pixels.assign(static_cast<std::size_t>(keys) * rows * 4, 0.0f);
    for (int row = 0; row < rows; ++row) {
        for (int code = 0; code < keys; ++code) {
            const float v = state[static_cast<std::size_t>(row)][static_cast<std::size_t>(code)] ? 1.0f : 0.0f;
            // Four floats a texel, row after row: row 1, code 65 starts at (256 + 65) * 4 = 1284.
            float* texel = &pixels[(static_cast<std::size_t>(row) * keys + static_cast<std::size_t>(code)) * 4];
            texel[0] = texel[1] = texel[2] = v;
            texel[3] = 1.0f;
        }
    }
    texture.loadData(pixels.data(), keys, rows, GL_RGBA);
    changed = false;
}
