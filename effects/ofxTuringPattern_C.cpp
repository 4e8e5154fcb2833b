#include "ofxTuringPattern_C.h"

namespace {

// Twenty taps from -10 to +9 spacings along the column; the lowest taps of
// the bottom rows fall below the buffer and repeat its edge row.
const char* const verticalBlurCode = R"(uniform float time;
uniform vec3 mouse;
uniform vec2 resolution;
uniform sampler2D tex0;

float pixel = 1.0;

vec4 blury(vec2 uv) {
    vec3 acc = vec3(0.0);
    for (float i = -20.0 / 2.0; i < 20.0 / 2.0; i += 1.0) {
        float z = 0.5 - uv.y;
        float sp = pixel * (z * 12.0) / resolution.y;
        acc = acc + texture2D(tex0, uv + vec2(0.0, sp) * i).rgb;
    }
    acc = acc / 20.0;
    return vec4(acc, 1.0);
}

void main() {
    vec2 pp = gl_FragCoord.xy / resolution;
    vec4 color = texture2D(tex0, pp);
    if (pp.y < 0.5) {
        color = blury(pp) * (1.0 - (0.5 - pp.y));
    }
    gl_FragColor = color;
}
)";

}  // namespace

ofxTuringPattern_C::ofxTuringPattern_C() : ofxDemoEffect(verticalBlurCode) {}
