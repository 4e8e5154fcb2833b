#pragma once
#include "ofShaderText.h"  // ofShaderSourceMap

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What a pass reads through one of its samplers.
struct PassInput {
    enum class Kind {
        Pass,
        Image,
        Music,
        Keyboard
    };
    std::string sampler;  // "iChannel0", "u_tex0", ...
    Kind kind = Kind::Pass;
    std::string name;  // the pass (its own: its previous frame), or the image's file name
};

// A pass's file made into the fragment program its effect runs: the text
// as the driver takes it (its #version first, whether 1.10, 3.30 or 3.00
// ES), the uniforms of the mainImage() form declared and a main() that
// calls it, common.glsl before the pass's own text, and the inputs it
// declares resolved. The inputs are written at the top of the program as
// comments, so that the text an effect runs says what it reads: an edit
// that changes only the inputs is a new program like any other.
class PassProgram {
public:
    // What a pass's text is read against.
    struct Context {
        std::string pass;                             // its name ("buffer-a")
        std::vector<std::string> passes;              // the piece's, in the order they run
        std::map<std::string, std::string> declared;  // from the manifest: sampler -> source
        std::string manifestName;                     // for messages about those
        bool hasMusic = false;
        // Whether an image file in the folder can be read; else *why.
        std::function<bool(const std::string& file, std::string* why)> imageUsable;
        // common.glsl with its includes expanded, when the piece has one.
        std::optional<std::string> common;
        ofShaderSourceMap commonMap;
    };

    static constexpr std::size_t maxInputs = 8;
    // The Shadertoy-style channels, declared for every mainImage() pass.
    static constexpr int channels = 4;

    // text and map: the pass's file, includes expanded, as ofLoadShaderText
    // gives them; replaced by the program. False with *error, one line
    // starting with the file (and line) at fault.
    static bool build(const Context& context, std::string& text, ofShaderSourceMap& map, std::string* error);

    // The inputs a built program declares at its top.
    static std::vector<PassInput> inputsOf(const std::string& program);
    // Whether the program reads its own previous frame: through an input, or
    // by naming the framework's backbuffer or tex0, which the pass fills
    // with it.
    static bool readsItself(const std::string& program);
};
