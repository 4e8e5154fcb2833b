#include "ofxTuringPattern_B.h"

namespace {

// Forty taps from -20 to +19 spacings, so the box leans half a spacing to
// the left. The spacing is fixed in pixels for a given relative row.
const char* const horizontalBlurCode = R"(uniform float time;
uniform vec3 mouse;
uniform vec2 resolution;
uniform sampler2D tex0;

float pixel = 5.0;

vec4 blurx(vec2 uv) {
    vec3 acc = vec3(0.0);
    for (float i = -40.0 / 2.0; i < 40.0 / 2.0; i += 1.0) {
        float z = 0.5 - uv.y;
        float sp = pixel * (z * 4.0) / resolution.x;
        acc = acc + texture2D(tex0, uv + vec2(sp, 0.0) * i).rgb;
    }
    acc = acc / 40.0;
    return vec4(acc, 1.0);
}

void main() {
    vec2 pp = gl_FragCoord.xy / resolution;
    vec4 color = texture2D(tex0, pp);
    if (pp.y < 0.5) {
        color = blurx(pp) * (1.0 - (0.5 - pp.y));
    }
    gl_FragColor = color;
}
)";

}  // namespace

ofxTuringPattern_B::ofxTuringPattern_B() : ofxDemoEffect(horizontalBlurCode) {}
