#include "ofxTuringPattern_A.h"

#include "ofGLConstants.h"
#include "ofxDemoUniforms.h"

namespace {

// The field runs nine rounds whose counter is what a float reaches by adding
// 0.6 from 0.0 (so 1.80000007, 3.5999999 and 4.79999971, not the nearest
// decimals). The values are spelled out: compilers that unroll a float loop
// fold the counter to other roundings, and near the steep tangent steps one
// unit in the last place shows. `drift` selects the second field, whose uv.y
// creeps with time and with every round.
const char* const patternCode = R"(uniform float time;
uniform vec3 mouse;
uniform vec2 resolution;

float ring(inout vec2 uv, float t, float i, float e, bool drift) {
    float a = uv.x + i + t * 0.01;
    float b = uv.y + i + t * 0.01;
    float d1 = distance(cos(a) * 100.1, tan(b) * 100.1);
    float d2 = distance(cos(b) * 100.1, tan(a) * 100.1 - t * 0.1);
    e = e + cos(distance(i + d1, i + d2)) * e;
    if (drift) {
        uv.y = uv.y + d2 * (0.000001 * time * 0.01 - d1 * 0.000001);
    }
    return e;
}

vec3 field(vec2 uv, float t, bool drift) {
    if (drift) {
        uv.y = uv.y - time * 0.00005;
    }
    float e = 1.0;
    e = ring(uv, t, 0.0, e, drift);
    e = ring(uv, t, 0.600000024, e, drift);
    e = ring(uv, t, 1.20000005, e, drift);
    e = ring(uv, t, 1.80000007, e, drift);
    e = ring(uv, t, 2.4000001, e, drift);
    e = ring(uv, t, 3.0, e, drift);
    e = ring(uv, t, 3.5999999, e, drift);
    e = ring(uv, t, 4.19999981, e, drift);
    e = ring(uv, t, 4.79999971, e, drift);
    return vec3(e - t * 0.02, e / 2.0 - t * 0.003 - cos(time + e) * 0.01, e / 3.0 + t * 0.005);
}

vec3 func1(vec2 uv, float t) {
    return field(uv, t, false);
}

vec3 func2(vec2 uv, float t) {
    return field(uv, t, true);
}

void main() {
    vec2 uv = gl_FragCoord.xy / resolution;
    vec2 screen_uv = uv;
    float tt = 1.0;
    if (uv.y > 0.5 * tt) {
        uv.y = 1.0 - uv.y * tt;
    }
    if (uv.x > 0.5 * tt) {
        uv.x = 1.0 - uv.x * tt;
    }
    float s = 0.0001 + tan(time * 0.001);
    vec3 c = vec3(0.0);
    c = c + func1(uv * s, time * 1.4) * 0.5;
    c = c + func2(uv * s, time * 0.4) * 0.2;
    for (int k = 0; k < 5; k++) {
        float z = 0.001 + (time * 0.01 + float(k) * uv.y * 0.0001 + time * 0.001);
        c = c - func1(uv * z, time * 0.04) * cos(float(k) * 0.9 + time * 0.1) * 0.01;
    }
    if (screen_uv.y < 0.5) {
        float h = 0.5 - screen_uv.y;
        c = c - vec3(-0.5 + smoothstep(0.0, 2.0, pow((0.6 - h) * 1.5, 2.0)));
        // pow is undefined for a negative base; below the band the weight
        // rests on its floor.
        float adhoc = clamp(pow(clamp((0.3 - h) * 2.0, 0.0, 1.0), 2.7), 0.01, 1.0);
        c = mix(vec3(0.0, 0.0, 0.1 + time * 0.004), c, adhoc);
    }
    gl_FragColor = vec4(clamp(c, 0.0, 3.0), 1.0);
}
)";

}  // namespace

ofxTuringPattern_A::ofxTuringPattern_A() {
    passes = 1;
    internalFormat = GL_RGBA32F;
    fragmentCode = patternCode;
}

void ofxTuringPattern_A::runPasses() { ofxRefreshDemoUniforms(program, width, height); }
