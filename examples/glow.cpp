// Two effects joined: a pattern of moving dots, and a blur that runs several
// passes over it, each pass blurring the one before.
#include <fogline/ofGraphics.h>
#include <fogline/ofxFXObject.h>
#include <fogline/ofxRunPiece.h>

class Dots : public ofxFXObject {
public:
    Dots() {
        fragmentCode = R"(
uniform float time;
uniform vec2 resolution;

void main() {
    vec2 cell = fract(gl_FragCoord.xy / 40.0 + vec2(0.3 * time, 0.1 * time)) - 0.5;
    float spot = smoothstep(0.2, 0.15, length(cell));
    gl_FragColor = vec4(spot * vec3(1.0, 0.8, 0.4), 1.0);
}
)";
    }
};

class Blur : public ofxFXObject {
public:
    Blur() {
        passes = 4;
        // The first pass reads input tex0 as its backbuffer, every later
        // pass the pass before.
        fragmentCode = R"(
uniform sampler2D backbuffer;
uniform sampler2D tex0;
uniform vec2 resolution;

void main() {
    vec2 p = gl_FragCoord.xy / resolution;
    vec2 d = 2.0 / resolution;
    vec4 sum = 4.0 * texture2D(backbuffer, p);
    sum += texture2D(backbuffer, p + vec2(d.x, 0.0)) + texture2D(backbuffer, p - vec2(d.x, 0.0));
    sum += texture2D(backbuffer, p + vec2(0.0, d.y)) + texture2D(backbuffer, p - vec2(0.0, d.y));
    gl_FragColor = vec4(1.1 * sum.rgb / 8.0, 1.0);
}
)";
    }
};

class App : public ofBaseApp {
public:
    void setup() override {
        ofDisableArbTex();
        dots.allocate(ofGetWidth(), ofGetHeight());
        blur.allocate(ofGetWidth(), ofGetHeight());
    }
    void update() override {
        dots.runPasses();
        blur.setInput(dots.getTexture(), 0);
        blur.runPasses();
    }
    void draw() override { blur.draw(0, 0); }

    Dots dots;
    Blur blur;
};

int main(int argc, char** argv) {
    return ofxRunPiece(argc, argv, {"glow", 640, 360}, [] { return std::make_unique<App>(); });
}
