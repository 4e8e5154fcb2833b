// A picture of the piece's own drifting over its last frame, which fades: an
// image as an input, and feedback from one frame to the next.
#include <fogline/ofGLConstants.h>
#include <fogline/ofGraphics.h>
#include <fogline/ofImage.h>
#include <fogline/ofxFXObject.h>
#include <fogline/ofxRunPiece.h>

class Trails : public ofxFXObject {
public:
    Trails() {
        internalFormat = GL_RGBA32F;  // float buffers: the slow fade keeps its fine steps
        fragmentCode = R"(
uniform sampler2D tex0;  // the picture
uniform sampler2D tex1;  // the last frame
uniform float time;
uniform vec2 resolution;

void main() {
    vec2 p = gl_FragCoord.xy / resolution;
    vec2 drift = 0.2 * vec2(sin(0.7 * time), cos(0.5 * time));
    vec3 picture = texture2D(tex0, fract(p + drift)).rgb;
    vec3 last = texture2D(tex1, p).rgb;
    gl_FragColor = vec4(0.9 * last + 0.1 * picture, 1.0);
}
)";
    }
};

class App : public ofBaseApp {
public:
    void setup() override {
        ofDisableArbTex();
        trails.allocate(ofGetWidth(), ofGetHeight());
        picture.load("noise.png");  // from the data folder
        // Drawn into input 0 at the effect's size: setInput() would grow the
        // effect to the size of a larger picture.
        trails.beginInput(0);
        picture.getTexture().draw(0, 0, ofGetWidth(), ofGetHeight());
        trails.endInput(0);
    }
    void update() override {
        // backbuffer is the pass before, not the frame before: the last
        // frame comes in as an input of its own.
        trails.setInput(trails.getTexture(), 1);
        trails.runPasses();
    }
    void draw() override { trails.draw(0, 0); }

    ofImage picture;
    Trails trails;
};

int main(int argc, char** argv) {
    return ofxRunPiece(argc, argv, {"trails", 640, 360}, [] { return std::make_unique<App>(); });
}
