#include "ofxTuringPattern.h"

#include "ofGLConstants.h"
#include "ofxDemoUniforms.h"

namespace {

// Reads its input mirrored top to bottom: pp.y runs from the top row down.
// The twelve samples of a channel step toward the centre by repeated
// multiplication, so each channel fans out by its own factor.
// The grain position is 1 - 2 * xy / resolution written so that mirror-image
// pixels get offsets of exactly opposite sign: R - 2 * xy is exact for pixel
// centres, whereas 1 - 2 * xy / R rounds differently on the two sides, and
// the hash turns that last bit into a different grain on the same circle.
const char* const lensGradeCode = R"(uniform float time;
uniform vec3 mouse;
uniform vec2 resolution;
uniform sampler2D tex0;

const float W = 10.0;
const float T2 = 1.25;
const int N = 12;

float hash(float x) {
    return fract(sin(dot(x, 12.9898)) * 43758.5453);
}

float filmic_reinhard_curve(float x) {
    float q = (T2 * T2 + 1.0) * x * x;
    return q / (q + x + T2 * T2);
}

vec3 filmic_reinhard(vec3 x) {
    float w = filmic_reinhard_curve(W);
    return vec3(filmic_reinhard_curve(x.r), filmic_reinhard_curve(x.g), filmic_reinhard_curve(x.b)) / w;
}

vec2 co(vec2 uv) {
    return 0.5 - uv * 0.5;
}

vec3 ca(sampler2D t, vec2 UV) {
    vec2 uv = 1.0 - 2.0 * UV;
    float rf = 1.0;
    float gf = 1.0;
    float bf = 1.0;
    float f = 1.0 / float(N);
    vec3 c = vec3(0.0);
    for (int i = 0; i < N; ++i) {
        c.r += f * texture2D(t, co(uv * rf)).r;
        c.g += f * texture2D(t, co(uv * gf)).g;
        c.b += f * texture2D(t, co(uv * bf)).b;
        rf *= 0.9972;
        gf *= 0.998;
        bf *= 0.9988;
    }
    return c;
}

void main() {
    const float brightness = 1.5;
    vec2 pp = vec2(gl_FragCoord.x / resolution.x, 1.0 - gl_FragCoord.y / resolution.y);
    vec3 colour = ca(tex0, pp);
    colour = pow(colour, vec3(1.0 / 2.2));
    vec2 p = (resolution - 2.0 * gl_FragCoord.xy) / resolution;
    p.y *= resolution.y / resolution.x;
    float noise = 0.02 * hash(length(p) * time);
    colour = filmic_reinhard(brightness * colour);
    gl_FragColor = vec4(clamp(colour + noise, 0.0, 1.0), 1.0);
}
)";

}  // namespace

ofxTuringPattern::ofxTuringPattern() {
    passes = 1;
    internalFormat = GL_RGBA32F;
    fragmentCode = lensGradeCode;
}

void ofxTuringPattern::runPasses() { ofxRefreshDemoUniforms(program, width, height); }
