/*
 * Keeps the last held position and the press point, and tells the button's state by the signs of
 * the press point.
 */
#include "PlayMouse.h"

void PlayMouse::press(float px, float py) {
    down = clicked = true;
    x = pressX = px;
    y = pressY = py;
}

void PlayMouse::drag(float px, float py) {
    if (!down) return;
    x = px;
    y = py;
}

void PlayMouse::release(float px, float py) {
    // Before down is cleared, since drag ignores a pointer that is up.
    drag(px, py);
    down = false;
}

std::array<float, 4> PlayMouse::value() const { return {x, y, down ? pressX : -pressX, clicked ? pressY : -pressY}; }
