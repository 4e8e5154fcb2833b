#include "ofxTuringPattern_D.h"

#include "ofGLConstants.h"
#include "ofxDemoUniforms.h"

namespace {

// The band factor depends on the row alone: about 0.2 at the middle, 1.0 in
// the lowest and highest quarters.
const char* const fadeBandCode = R"(uniform float time;
uniform vec3 mouse;
uniform vec2 resolution;
uniform sampler2D tex0;

void main() {
    vec2 pp = gl_FragCoord.xy / resolution;
    vec4 color = texture2D(tex0, pp);
    color = color * smoothstep(-0.2, 0.5, pow(1.0 * abs(0.5 - pp.y), 0.5));
    gl_FragColor = color;
}
)";

}  // namespace

ofxTuringPattern_D::ofxTuringPattern_D() {
    passes = 1;
    internalFormat = GL_RGBA32F;
    fragmentCode = fadeBandCode;
}

void ofxTuringPattern_D::runPasses() { ofxRefreshDemoUniforms(program, width, height); }
