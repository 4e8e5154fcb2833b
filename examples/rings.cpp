// One effect whose picture is a function of time: rings moving outwards.
#include <fogline/ofGraphics.h>
#include <fogline/ofxFXObject.h>
#include <fogline/ofxRunPiece.h>

class Rings : public ofxFXObject {
public:
    Rings() {
        fragmentCode = R"(
uniform float time;
uniform vec2 resolution;

void main() {
    vec2 p = (gl_FragCoord.xy - 0.5 * resolution) / resolution.y;
    float r = length(p);
    float wave = 0.5 + 0.5 * sin(40.0 * r - 3.0 * time);
    gl_FragColor = vec4(wave * vec3(0.3, 0.7, 1.0) * max(1.0 - r, 0.0), 1.0);
}
)";
    }
};

class App : public ofBaseApp {
public:
    void setup() override {
        ofDisableArbTex();  // effects sample with coordinates from 0 to 1
        rings.allocate(ofGetWidth(), ofGetHeight());
    }
    void update() override { rings.runPasses(); }
    void draw() override { rings.draw(0, 0); }

    Rings rings;
};

int main(int argc, char** argv) {
    // Its program is rings.frag to `rings --live DIR` and `--capture --shaders DIR`.
    return ofxRunPiece<App>(argc, argv, {"rings", 640, 360},
                            [](App& app) { return ofxPrograms{{"rings.frag", &app.rings}}; });
}
