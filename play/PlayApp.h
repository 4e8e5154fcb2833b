#pragma once
#include "PlayKeyboard.h"
#include "PlayMouse.h"
#include "PlayPass.h"
#include "PlaySources.h"
#include "ShaderFolder.h"

#include "ofBaseApp.h"
#include "ofSoundPlayer.h"
#include "ofTexture.h"
#include "ofxMusicInput.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A piece given as files, as an app: its passes run in order every update,
// each reading what its program declares (another pass, itself, an image,
// the music, the keyboard), and the last one shown. The passes' programs
// come from their files through a ShaderFolder, the app's own (loadFiles)
// or a live session's or a capture's (programs()).
class PlayApp : public ofBaseApp {
public:
    struct Settings {
        int fps = 60;                    // the clock's frames per second, for iFrame
        bool loadFiles = true;           // false: whoever runs it loads programs()
        ShaderFolder::Check check;       // how loadFiles tries a text; none: here
        bool live = false;               // a live session runs it (its S key)
        std::string* failure = nullptr;  // set when loadFiles fails
    };

    PlayApp(PlayPiece piece, Settings settings);

    // Each pass's file and effect, its text made into the program by the
    // pass's preparation.
    std::vector<ShaderFolder::Program> programs();

    void setup() override;
    void update() override;
    void draw() override;
    void keyPressed(int key) override;
    void keyReleased(int key) override;
    void mousePressed(int x, int y, int button) override;
    void mouseDragged(int x, int y, int button) override;
    void mouseReleased(int x, int y, int button) override;

    const std::vector<std::unique_ptr<PlayPass>>& passes() const { return pipeline; }
    const PlayKeyboard& keyboard() const { return keys; }

private:
    const ofTexture* textureOf(std::size_t pass, const PassInput& input);
    const ofTexture* image(const std::string& file);
    // Window pixels to render pixels from the bottom-left.
    float renderX(float x) const;
    float renderY(float y) const;

    PlaySources sources;
    Settings settings;
    std::vector<std::unique_ptr<PlayPass>> pipeline;
    PlayKeyboard keys;
    PlayMouse mouse;
    // Keys and buttons pressed, which the snapshot's command does not replay.
    bool keysUsed = false;
    bool buttonUsed = false;
    ofSoundPlayer player;
    ofxMusicInput music;
    bool haveMusic = false;
    std::map<std::string, ofTexture> images;
    std::map<std::string, bool> imageFailed;
    ofTexture nothing;  // what a channel that reads nothing samples
    std::optional<std::uint64_t> lastUpdate;
    PlayPass::Frame frame;
    int width = 0;
    int height = 0;
};
