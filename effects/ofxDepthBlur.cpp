/*
 * Builds a blur program by splicing the axis and the literals into one GLSL text. With pixel 5.0
 * and depthScale 4.0 the bottom edge has z = 0.5, so its taps lie 10 pixels apart.
 */
#include "ofxDepthBlur.h"

#include <cassert>

std::string ofxDepthBlur::code() const {
    assert(axis == 'x' || axis == 'y');
    // The letter both ends the GLSL function's name and selects the component of resolution, so it
    // must be a valid swizzle.
    const std::string a(1, axis);
    const std::string tapCount = taps;
    const std::string step = axis == 'x' ? "vec2(sp, 0.0)" : "vec2(0.0, sp)";
    return std::string(R"(uniform float time;
uniform vec3 mouse;
uniform vec2 resolution;
uniform sampler2D tex0;

float pixel = )") + pixel + R"(;

vec4 blur)" + a + R"((vec2 uv) {
    vec3 acc = vec3(0.0);
    for (float i = -)" + tapCount + " / 2.0; i < " + tapCount + R"( / 2.0; i += 1.0) {
        float z = 0.5 - uv.y;
        float sp = pixel * (z * )" + depthScale + ") / resolution." + a + R"(;
        acc = acc + texture2D(tex0, uv + )" + step + R"( * i).rgb;
    }
    acc = acc / )" + tapCount + R"(;
    return vec4(acc, 1.0);
}

void main() {
    vec2 pp = gl_FragCoord.xy / resolution;
    vec4 color = texture2D(tex0, pp);
    if (pp.y < 0.5) {
        color = blur)" + a + R"((pp) * (1.0 - (0.5 - pp.y));
    }
    gl_FragColor = color;
}
)";
}
