/*
 * Builds each pass's shader text into a program from the folder's current state, and finds out
 * whether a frame depends on earlier ones. prepare() has context() gather the manifest inputs, the
 * common text and an image check, then hands them to PassProgram::build. memory() takes the passes
 * through the same steps, so it also fills the image cache and may update the kept manifest.
 */
#include "PlaySources.h"

#include "ofLog.h"

bool PlaySources::context(std::size_t pass, PassProgram::Context& out, std::string* error) {
    out.pass = played.passes[pass];
    out.passes = played.passes;
    out.manifestName = PlayPiece::manifestName;
    out.hasMusic = !played.music.empty();
    // The callback holds this object, so the context must not outlive it.
    out.imageUsable = [this](const std::string& file, std::string* why) { return image(file, why) != nullptr; };
    if (!played.singleFile) {
        PlayPiece::Declared now;
        std::string why;
        if (played.readManifest(&now, nullptr, &why)) {
            declared = std::move(now);
            // Forgotten once the manifest reads well, so the same mistake made again later is
            // logged again.
            manifestError.clear();
        } else if (why != manifestError) {
            ofLogError("play", why + "; the passes keep what it said before");
            manifestError = why;
        }
        out.declared = declared[out.pass];
    }
    if (played.hasCommon) {
        bool readable = false;
        std::string why;
        out.common =
            ofLoadShaderText(played.pathOf(PlayPiece::commonName), readable, why, played.folder, &out.commonMap);
        if (!out.common) {
            *error = std::string(PlayPiece::commonName) + ": " +
                     (readable ? why : "cannot be read (missing, not a file, binary or too large)");
            return false;
        }
    }
    return true;
}

// The shared files are listed even when the build fails, so a pass broken by common.glsl still
// names it.
bool PlaySources::prepare(std::size_t pass, std::string& text, ofShaderSourceMap& map, std::string* error) {
    PassProgram::Context c;
    const bool made = context(pass, c, error) && PassProgram::build(c, text, map, error);
    // What a pass is made of besides its file: a change there concerns it.
    map.files.push_back(PlayPiece::commonName);
    if (!played.singleFile) map.files.push_back(PlayPiece::manifestName);
    map.files.insert(map.files.end(), c.commonMap.files.begin(), c.commonMap.files.end());
    return made;
}

// Only successes are kept, so a failed file is tried again on the next call. Map entries stay put,
// so returned pointers survive later insertions.
const ofDecodedImage* PlaySources::image(const std::string& file, std::string* why) {
    if (const auto known = images.find(file); known != images.end()) return &known->second;
    if (!played.fileInFolder(file, why)) return nullptr;
    ofDecodedImage decoded;
    if (!ofDecodeImage(played.pathOf(file), decoded, *why)) return nullptr;
    return &images.emplace(file, std::move(decoded)).first->second;
}

std::string PlaySources::memory() {
    for (std::size_t i = 0; i < played.passes.size(); ++i) {
        const std::string file = PlayPiece::fileOf(played.passes[i]);
        bool readable = false;
        std::string error;
        ofShaderSourceMap map;
        auto text = ofLoadShaderText(played.pathOf(file), readable, error, played.folder, &map);
        if (!text || !prepare(i, *text, map, &error)) continue;
        if (PassProgram::readsItself(*text)) return file + " reads its own previous frame";
        for (const PassInput& input : PassProgram::inputsOf(*text)) {
            const std::size_t from = played.indexOf(input.name);
            // Passes run in index order: pass 0 reading pass 1 gets the previous frame, while pass
            // 1 reading pass 0 gets this one.
            if (input.kind == PassInput::Kind::Pass && from != PlayPiece::npos && from > i) {
                return file + " reads " + input.name + ", which runs after it (its previous frame)";
            }
        }
    }
    return "";
}
