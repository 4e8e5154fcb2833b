// An effect that reacts to the music: its spectrum as bars, its waveform as a
// line, from the music input at the piece's time.
#include <fogline/ofGraphics.h>
#include <fogline/ofSoundPlayer.h>
#include <fogline/ofxFXObject.h>
#include <fogline/ofxMusicInput.h>
#include <fogline/ofxRunPiece.h>

class Bars : public ofxFXObject {
public:
    Bars() {
        fragmentCode = R"(
uniform sampler2D music;
uniform vec2 resolution;

void main() {
    vec2 p = gl_FragCoord.xy / resolution;
    float up = 1.0 - p.y;  // the first row is shown at the top
    float level = texture2D(music, vec2(p.x, 0.25)).r;
    float wave = texture2D(music, vec2(p.x, 0.75)).r;
    vec3 colour = up < level ? mix(vec3(0.1, 0.3, 0.9), vec3(1.0, 0.3, 0.2), up) : vec3(0.0);
    colour += smoothstep(0.01, 0.0, abs(up - wave));
    gl_FragColor = vec4(colour, 1.0);
}
)";
    }
};

class App : public ofBaseApp {
public:
    void setup() override {
        ofDisableArbTex();
        bars.allocate(ofGetWidth(), ofGetHeight());
        player.load("music.mp3");
        music.setSound(player.getSamples(), player.getSampleRate(), player.getChannels());
        bars.setNamedInput("music", &music.getTexture());
        player.play();
    }
    void update() override {
        music.update();  // at the piece's time
        bars.runPasses();
    }
    void draw() override { bars.draw(0, 0); }

    ofSoundPlayer player;
    ofxMusicInput music;
    Bars bars;
};

int main(int argc, char** argv) {
    return ofxRunPiece(argc, argv, {"music-bars", 640, 360}, [] { return std::make_unique<App>(); });
}
