// Rings of light washing in over what the last frames left, which ebbs
// away slowly: feedback from one frame to the next, and a count of the
// waves kept in update(). Both make every frame depend on every update
// since the start, which the piece declares, so that a capture from any
// frame and the farm's segments give the frames of one run from the start.
#include <fogline/ofGLConstants.h>
#include <fogline/ofGraphics.h>
#include <fogline/ofxFXObject.h>
#include <fogline/ofxRunPiece.h>

class Tide : public ofxFXObject {
public:
    Tide() {
        internalFormat = GL_RGBA32F;  // float buffers: the slow ebb keeps its fine steps
        fragmentCode = R"(
uniform sampler2D tex0;  // the last frame
uniform float time;
uniform float wave;      // the waves so far, counted on the CPU side
uniform vec2 resolution;

void main() {
    vec2 p = gl_FragCoord.xy / resolution;
    vec2 c = (gl_FragCoord.xy - 0.5 * resolution) / resolution.y;
    float ring = smoothstep(0.03, 0.0, abs(length(c) - fract(0.5 * time)));
    vec3 colour = ring * mix(vec3(0.2, 0.5, 1.0), vec3(1.0, 0.8, 0.3), fract(0.37 * wave));
    gl_FragColor = vec4(0.94 * texture2D(tex0, p).rgb + colour, 1.0);
}
)";
    }
    void onPassUniforms() override { program.setUniform1f("wave", static_cast<float>(waves)); }

    int waves = 0;
};

class App : public ofBaseApp {
public:
    void setup() override {
        ofDisableArbTex();
        tide.allocate(ofGetWidth(), ofGetHeight());
    }
    void update() override {
        // A new colour every 40 updates: state of the app's own, which no
        // GL bookkeeping sees.
        if (++updates % 40 == 0) ++tide.waves;
        tide.setInput(tide.getTexture(), 0);
        tide.runPasses();
    }
    void draw() override { tide.draw(0, 0); }

    long updates = 0;
    Tide tide;
};

#ifndef TIDE_MEMORY  // the tests build it with too short a memory, to see it refused
#define TIDE_MEMORY ofxPieceMemory::fromStart()
#endif

int main(int argc, char** argv) {
    ofxPieceSettings settings{"tide", 640, 360};
    // Every frame depends on all the updates before it.
    settings.memory = TIDE_MEMORY;
    return ofxRunPiece<App>(argc, argv, settings, [](App& app) { return ofxPrograms{{"tide.frag", &app.tide}}; });
}
