/*
 * Turns a pass's text into one complete fragment program, and reads the declared inputs back out
 * of such a program. build() lifts the version, extensions and input directives out of the pass
 * and the common text, resolves the inputs, then emits a header, any declarations needed, both
 * bodies and, for the mainImage() form, a main(). Every emitted line travels with its origin, so
 * the finished map leads from a driver's line back to a file's line. inputsOf() depends on the
 * header order that build() writes, so the two must change together.
 */
#include "PassProgram.h"

#include "OptionValues.h"
#include "PlayPiece.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>

namespace {

// Written by build() and matched by inputsOf(). A full line reads "// play-input iChannel0 pass
// buffer-a".
constexpr const char* inputComment = "// play-input ";
constexpr std::size_t maxSamplerName = 64;

// The cast matters: isalnum is undefined for a negative char, which a byte of UTF-8 text can be.
bool identifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Only the text is lowered before comparing, so `end` must be given in lower case: "A.PNG" ends
// with ".png".
bool endsWith(const std::string& text, const std::string& end) {
    if (text.size() < end.size()) return false;
    return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// The lines of a text, each without its newline (the program ends each
// with one).
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < text.size();) {
        // min() turns npos into the end of the text, so a last line without a newline is kept.
        // "a\nb" and "a\nb\n" both give two lines, and an empty text gives none.
        const std::size_t end = std::min(text.find('\n', from), text.size());
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// The lines with comments made blank (newlines kept), for finding names in
// the code alone.
std::vector<std::string> codeOf(const std::vector<std::string>& lines) {
    // Characters are overwritten, never removed, so line k and column i here are the same place in
    // the original lines. Callers rely on that to index both.
    std::vector<std::string> code = lines;
    // Lives outside the line loop because a block comment can run over several lines.
    bool inBlock = false;
    for (auto& line : code) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (inBlock) {
                if (line.compare(i, 2, "*/") == 0) {
                    line[i] = line[i + 1] = ' ';
                    ++i;
                    inBlock = false;
                } else {
                    line[i] = ' ';
                }
            } else if (line.compare(i, 2, "//") == 0) {
                std::fill(line.begin() + static_cast<std::ptrdiff_t>(i), line.end(), ' ');
                break;
            } else if (line.compare(i, 2, "/*") == 0) {
                line[i] = line[i + 1] = ' ';
                ++i;
                inBlock = true;
            }
        }
    }
    return code;
}

// A preprocessor line's directive and what follows it: "#  pragma input x" ->
// ("pragma", "input x"); nothing for other lines.
bool directive(const std::string& code, std::string& name, std::string& rest) {
    // Blanks are allowed before and after the '#'. A lone '#' counts as no directive, and name and
    // rest are left untouched whenever the result is false.
    std::size_t i = code.find_first_not_of(" \t\r");
    if (i == std::string::npos || code[i] != '#') return false;
    i = code.find_first_not_of(" \t\r", i + 1);
    if (i == std::string::npos) return false;
    std::size_t end = i;
    while (end < code.size() && identifierChar(code[end])) ++end;
    name = code.substr(i, end - i);
    rest = trim(code.substr(end));
    return true;
}

// Whether `name` occurs as a whole identifier followed by '(' (a call or a
// definition).
bool definesFunction(const std::vector<std::string>& code, const std::string& name, std::size_t* lineOut = nullptr) {
    for (std::size_t k = 0; k < code.size(); ++k) {
        const std::string& line = code[k];
        for (std::size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
            // Both neighbours are checked, so a search for "main" passes over "mainImage" and
            // "domain" and goes on from the next character.
            const bool before = at == 0 || !identifierChar(line[at - 1]);
            std::size_t after = at + name.size();
            if (!before || (after < line.size() && identifierChar(line[after]))) continue;
            while (after < line.size() && (line[after] == ' ' || line[after] == '\t')) ++after;
            if (after < line.size() && line[after] == '(') {
                if (lineOut) *lineOut = k;
                return true;
            }
        }
    }
    return false;
}

// Every identifier in the uniform declarations of the code.
std::set<std::string> declaredUniforms(const std::vector<std::string>& code) {
    std::string all;
    // Joined into one text so that a declaration may span lines. The newline keeps the last word
    // of one line from merging with the first of the next.
    for (const auto& line : code) all += line + '\n';
    std::set<std::string> names;
    bool inUniform = false;
    for (std::size_t i = 0; i < all.size();) {
        if (!identifierChar(all[i])) {
            if (all[i] == ';') inUniform = false;
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < all.size() && identifierChar(all[end])) ++end;
        const std::string word = all.substr(i, end - i);
        // Type words are collected too: "uniform vec3 iResolution;" adds both vec3 and
        // iResolution. That does not disturb build(), which looks up uniform names only.
        if (word == "uniform")
            inUniform = true;
        else if (inUniform)
            names.insert(word);
        i = end;
    }
    return names;
}

// Accepts a GLSL identifier of 1 to 64 characters that is not taken already. GLSL reserves the gl_
// prefix; "tex0" is refused while "tex10" and "texA" pass.
bool validSampler(const std::string& name) {
    if (name.empty() || name.size() > maxSamplerName || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    if (!std::all_of(name.begin(), name.end(), identifierChar)) return false;
    if (name.rfind("gl_", 0) == 0 || name == "backbuffer") return false;
    // The framework's numbered inputs, which the pass fills itself.
    return !(name.size() == 4 && name.rfind("tex", 0) == 0 && std::isdigit(static_cast<unsigned char>(name[3])));
}

std::string kindWord(PassInput::Kind kind) {
    switch (kind) {
    case PassInput::Kind::Pass: return "pass";
    case PassInput::Kind::Image: return "image";
    case PassInput::Kind::Music: return "music";
    case PassInput::Kind::Keyboard: return "keyboard";
    }
    return "pass";
}

// What a source names; false with *why.
bool resolve(const PassProgram::Context& context, const std::string& source, PassInput& input, std::string* why) {
    // A pass may be named with or without its extension: "buffer-a.frag" and "buffer-a" both give
    // the stem "buffer-a".
    const std::string stem = endsWith(source, ".frag") ? source.substr(0, source.size() - 5) : source;
    const auto& passes = context.passes;
    if (source == "self" || std::find(passes.begin(), passes.end(), stem) != passes.end()) {
        input.kind = PassInput::Kind::Pass;
        // "self" is stored as the pass's own name, so later code detects self-reading by comparing
        // names and needs no separate kind.
        input.name = source == "self" ? context.pass : stem;
        return true;
    }
    const auto& standard = PlayPiece::passNames();
    // Reached only when the piece lacks the pass, so a known pass name gets a message about the
    // absent file instead of the general one at the end.
    if (std::find(standard.begin(), standard.end(), stem) != standard.end()) {
        *why = "reads " + stem + ", and the folder has no " + stem + ".frag";
        return false;
    }
    if (source == "music") {
        if (!context.hasMusic) {
            *why = "reads the music, and the piece has none (a folder's .mp3 file)";
            return false;
        }
        input.kind = PassInput::Kind::Music;
        // With no name, the header line ends after the kind and a space, which inputsOf() reads
        // back as an empty name.
        input.name.clear();
        return true;
    }
    if (source == "keyboard") {
        input.kind = PassInput::Kind::Keyboard;
        input.name.clear();
        return true;
    }
    if (endsWith(source, ".png")) {
        std::string problem;
        // A context without an imageUsable callback rejects every image, with the general wording
        // because no problem text was set.
        if (!context.imageUsable || !context.imageUsable(source, &problem)) {
            *why =
                "reads the image " + cli::quoted(source) + ", which " + (problem.empty() ? "cannot be used" : problem);
            return false;
        }
        input.kind = PassInput::Kind::Image;
        input.name = source;
        return true;
    }
    *why = "reads " + cli::quoted(source) +
           ", which is no input (a pass: buffer-a to buffer-d or image; self, music, keyboard, or a .png file in the "
           "folder)";
    return false;
}

// One text's lines as the program takes them, with where each came from.
struct Lines {
    // The two vectors run in parallel: origins[k] tells where lines[k] came from, so they must
    // grow together and neither may lose an element alone.
    std::vector<std::string> lines;
    std::vector<ofShaderSourceMap::Line> origins;
};

// "file:line" of a line in a part.
std::string placeOf(const ofShaderSourceMap& map, const ofShaderSourceMap::Line& origin) {
    // A negative source becomes a huge index here and gets "?" like any other source outside the
    // list.
    const auto source = static_cast<std::size_t>(origin.source);
    const std::string file = source < map.sources.size() ? map.sources[source].file : "?";
    return file + ":" + std::to_string(origin.line);
}

struct Reading {
    std::optional<std::string> version;  // "300 es"
    // Meaningful only when version is set.
    ofShaderSourceMap::Line versionOrigin;
    std::vector<std::string> extensions;
    // Inputs declared by directives, with their place.
    std::vector<std::pair<std::string, std::string>> inputs;  // sampler, source
    std::vector<std::string> places;
};

// Takes the #version (when only comments precede it), the #extension lines
// and the input directives out of a part, leaving their lines empty.
bool readDirectives(Lines& part, const ofShaderSourceMap& map, Reading& out, std::string* error) {
    // Directives are looked for in the comment-free copy, so one that is commented out has no
    // effect. The copy is made before any line is cleared.
    const std::vector<std::string> code = codeOf(part.lines);
    bool codeSeen = false;
    for (std::size_t k = 0; k < part.lines.size(); ++k) {
        std::string name, rest;
        if (!directive(code[k], name, rest)) {
            // Only lines that are not directives set this, so a #version below an #extension is
            // still taken, while one below real code stays in the text.
            codeSeen = codeSeen || !trim(code[k]).empty();
            continue;
        }
        if (name == "version" && !codeSeen && !out.version) {
            out.version = rest;
            out.versionOrigin = part.origins[k];
            // Emptied rather than erased: the line count must stay equal to origins, or every
            // later error would point to the wrong line.
            part.lines[k].clear();
        } else if (name == "extension") {
            out.extensions.push_back(trim(code[k]));
            part.lines[k].clear();
        } else if (name == "pragma" &&
                   (rest == "input" || rest.rfind("input ", 0) == 0 || rest.rfind("input\t", 0) == 0)) {
            const std::string place = placeOf(map, part.origins[k]);
            std::istringstream words(rest.substr(5));
            std::string sampler, source;
            words >> sampler >> std::ws;
            // Quotes allow spaces in a file name: in iChannel1 "my photo.png" the source is
            // everything up to the closing quote. Without quotes it ends at the first blank.
            if (words.peek() == '"') {
                words.get();
                std::getline(words, source, '"');
            } else {
                words >> source;
            }
            // Anything left after the source makes the declaration wrong, so an unquoted name with
            // a space is reported instead of being cut short.
            std::string extra;
            words >> extra;
            if (sampler.empty() || source.empty() || !extra.empty()) {
                *error =
                    place +
                    ": an input is declared as #pragma input SAMPLER SOURCE (e.g. #pragma input iChannel0 buffer-a)";
                return false;
            }
            out.inputs.emplace_back(sampler, source);
            out.places.push_back(place);
            part.lines[k].clear();
        }
    }
    return true;
}

Lines linesOf(const std::string& text, const ofShaderSourceMap& map, int sourceOffset, int firstSource) {
    Lines part;
    part.lines = splitLines(text);
    for (std::size_t k = 0; k < part.lines.size(); ++k) {
        // Lines the map does not cover are taken as lying in the text itself, counted from 1.
        ofShaderSourceMap::Line origin{0, static_cast<int>(k + 1)};
        if (k < map.lines.size()) origin = map.lines[k];
        // Translates source indices into the joined list. With common.glsl placed at index 2, its
        // own source 0 becomes 2 and its include 1 becomes 3; the pass uses offset 0 and keeps its
        // numbers.
        origin.source = origin.source == 0 ? firstSource : origin.source + sourceOffset;
        part.origins.push_back(origin);
    }
    return part;
}

// "300 es" -> ES 3.00; "330", "330 core" -> 3.30; "" (none) -> 1.10.
struct Version {
    int number = 110;
    bool es = false;
    // GLSL 1.30 and ES 3.00 on write their colour through an `out`.
    bool outColour() const { return es ? number >= 300 : number >= 130; }
};

Version versionOf(const std::optional<std::string>& line) {
    Version v;
    if (!line) return v;
    // atoi stops at the first character that is no digit, so "300 es" and "330 core" give 300 and
    // 330.
    v.number = std::atoi(line->c_str());
    v.es = line->find("es") != std::string::npos;
    return v;
}

}  // namespace

// text and map are read throughout and assigned only at the very end, so a failed build leaves the
// caller's values as they were.
bool PassProgram::build(const Context& context, std::string& text, ofShaderSourceMap& map, std::string* error) {
    ofShaderSourceMap out;
    out.sources = map.sources;
    Lines pass = linesOf(text, map, 0, 0);
    const std::string passFile = map.sources.empty() ? context.pass + ".frag" : map.sources[0].file;

    Reading passReading;
    if (!readDirectives(pass, out, passReading, error)) return false;
    Lines common;
    Reading commonReading;
    if (context.common) {
        // common.glsl comes in whole, as if included at the top.
        const int base = static_cast<int>(out.sources.size());
        out.sources.push_back({PlayPiece::commonName, 0, 0});
        for (std::size_t s = 1; s < context.commonMap.sources.size(); ++s) {
            auto source = context.commonMap.sources[s];
            // Parents are indices too and need the same shift: an include whose parent was 0, the
            // common file, now points to base.
            source.parent += base;
            out.sources.push_back(source);
        }
        common = linesOf(*context.common, context.commonMap, base, base);
        if (!readDirectives(common, out, commonReading, error)) return false;
    }

    // The inputs: the file's (and common.glsl's), then the manifest's.
    std::vector<PassInput> inputs;
    // The single way into `inputs`, so names, duplicates, the limit and the source are checked
    // alike wherever an input was declared. The first problem ends the build.
    auto add = [&](const std::string& sampler, const std::string& source, const std::string& place) {
        if (!validSampler(sampler)) {
            *error = place + ": " + cli::quoted(sampler) +
                     " cannot name an input (a sampler's name, as iChannel0; not backbuffer or tex0 to tex9)";
            return false;
        }
        for (const PassInput& known : inputs) {
            // No declaration overrides another. As common.glsl is added first and the manifest
            // last, the message names the later place.
            if (known.sampler == sampler) {
                *error = place + ": " + sampler + " is declared twice";
                return false;
            }
        }
        // Checked before adding, so maxInputs inputs are accepted and the next one fails.
        if (inputs.size() == maxInputs) {
            *error = place + ": more than " + std::to_string(maxInputs) + " inputs";
            return false;
        }
        PassInput input;
        input.sampler = sampler;
        std::string why;
        if (!resolve(context, source, input, &why)) {
            *error = place + ": " + sampler + " " + why;
            return false;
        }
        inputs.push_back(std::move(input));
        return true;
    };
    for (const Reading* reading : {&commonReading, &passReading}) {
        for (std::size_t i = 0; i < reading->inputs.size(); ++i) {
            if (!add(reading->inputs[i].first, reading->inputs[i].second, reading->places[i])) return false;
        }
    }
    // A std::map iterates in key order, so the manifest's inputs come out sorted by sampler and
    // the program text is the same on every build.
    for (const auto& [sampler, source] : context.declared) {
        if (!add(sampler, source, context.manifestName + ": " + context.pass)) return false;
    }

    // Common lines first, then the pass's, so a line index found in `code` covers both. With 10
    // common lines, index 12 is the pass's index 2, which is how mainImageOrigin is picked below.
    std::vector<std::string> code = codeOf(common.lines);
    const std::vector<std::string> passCode = codeOf(pass.lines);
    code.insert(code.end(), passCode.begin(), passCode.end());
    std::size_t mainImageLine = 0;
    const bool shadertoy = definesFunction(code, "mainImage", &mainImageLine);
    if (!shadertoy && !definesFunction(code, "main")) {
        *error = passFile + ": defines neither mainImage() nor main(): not a fragment program";
        return false;
    }
    const ofShaderSourceMap::Line mainImageOrigin = mainImageLine < common.lines.size()
                                                        ? common.origins[mainImageLine]
                                                        : pass.origins[mainImageLine - common.lines.size()];

    // The pass's own version wins over the one in common.glsl. With neither, no #version line is
    // written and the rest follows the 1.10 rules.
    const Reading& versioned = passReading.version ? passReading : commonReading;
    const std::optional<std::string>& versionLine = versioned.version;
    const Version version = versionOf(versionLine);
    Lines program;
    const ofShaderSourceMap::Line generated{0, 0};
    auto emit = [&](std::string line, ofShaderSourceMap::Line origin) {
        program.lines.push_back(std::move(line));
        program.origins.push_back(origin);
    };
    // A version the driver lacks is its error on this line.
    if (versionLine) emit("#version " + *versionLine, versioned.versionOrigin);
    // Extensions go above all code because GLSL wants them before any other statement; those of
    // common.glsl come first.
    for (const Reading* reading : {&commonReading, &passReading}) {
        for (const auto& extension : reading->extensions) emit(extension, generated);
    }
    bool self = false;
    for (const PassInput& input : inputs) {
        // These must follow the version and extensions directly: inputsOf() stops reading at the
        // first line of another kind.
        emit(inputComment + input.sampler + " " + kindWord(input.kind) + " " + input.name, generated);
        self = self || (input.kind == PassInput::Kind::Pass && input.name == context.pass);
    }
    // The framework counts inputs by name, comments included: this gives the
    // pass the input its previous frame is copied into.
    if (self) emit("// tex0: the pass's previous frame, copied in before it runs", generated);
    if (shadertoy) {
        // ES fragment shaders have no default precision for float, so this has to stand before the
        // uniforms and both bodies.
        if (version.es) {
            emit("precision highp float;", generated);
            emit("precision highp int;", generated);
        }
        // A uniform that the text declares itself is left out below, since a second declaration
        // with another type would not compile.
        const std::set<std::string> own = declaredUniforms(code);
        static const std::vector<std::pair<std::string, std::string>> uniforms = {
            {"vec3", "iResolution"},
            {"float", "iTime"},
            {"float", "iTimeDelta"},
            {"float", "iFrameRate"},
            {"int", "iFrame"},
            {"vec4", "iMouse"},
            {"vec4", "iDate"},
            {"float", "iSampleRate"},
            {"vec3", "iChannelResolution[4]"},
            {"float", "iChannelTime[4]"},
            {"sampler2D", "iChannel0"},
            {"sampler2D", "iChannel1"},
            {"sampler2D", "iChannel2"},
            {"sampler2D", "iChannel3"},
        };
        for (const auto& [type, name] : uniforms) {
            // The array suffix is cut for the lookup, so "iChannelTime[4]" is searched as
            // iChannelTime. Input samplers outside this list, such as u_tex0, are left for the
            // text to declare.
            if (!own.count(name.substr(0, name.find('[')))) emit("uniform " + type + " " + name + ";", generated);
        }
        if (version.outColour()) emit("out vec4 play_FragColor;", generated);
    }
    // The common text goes first because GLSL needs a function declared before it is called.
    for (Lines* part : {&common, &pass}) {
        for (std::size_t k = 0; k < part->lines.size(); ++k) emit(part->lines[k], part->origins[k]);
    }
    if (shadertoy) {
        // Errors in the call are the definition's.
        emit("void main() {", mainImageOrigin);
        emit("    vec4 play_colour = vec4(0.0);", mainImageOrigin);
        emit("    mainImage(play_colour, gl_FragCoord.xy);", mainImageOrigin);
        // Must agree with the `out` declared above: ES 3.00 has no gl_FragColor, and older
        // versions have no user-declared output.
        emit(std::string("    ") + (version.outColour() ? "play_FragColor" : "gl_FragColor") + " = play_colour;",
             mainImageOrigin);
        emit("}", mainImageOrigin);
    }

    std::string result;
    for (std::size_t k = 0; k < program.lines.size(); ++k) {
        result += program.lines[k];
        result += '\n';
    }
    out.lines = std::move(program.origins);
    // The driver counts the lines of the text made here, not of the files.
    for (std::size_t k = 0; k < out.lines.size(); ++k) {
        out.lines[k].driverSource = 0;
        out.lines[k].driverLine = static_cast<int>(k) + 1;
    }
    text = std::move(result);
    map = std::move(out);
    return true;
}

std::vector<PassInput> PassProgram::inputsOf(const std::string& program) {
    std::vector<PassInput> inputs;
    std::istringstream lines(program);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        // A version line is skipped only at the very top, the one place build() puts it.
        const bool version = first && line.rfind("#version", 0) == 0;
        first = false;
        if (version || line.rfind("#extension", 0) == 0) continue;
        // Ends the header, so a comment of the same form further down in a body is not taken for
        // an input.
        if (line.rfind(inputComment, 0) != 0) break;
        std::istringstream words(line.substr(std::string(inputComment).size()));
        PassInput input;
        std::string kind;
        words >> input.sampler >> kind >> std::ws;
        // Takes the whole rest of the line, so that an image name with spaces comes back complete.
        std::getline(words, input.name);
        if (kind == "image")
            input.kind = PassInput::Kind::Image;
        else if (kind == "music")
            input.kind = PassInput::Kind::Music;
        else if (kind == "keyboard")
            input.kind = PassInput::Kind::Keyboard;
        else
            input.kind = PassInput::Kind::Pass;
        inputs.push_back(std::move(input));
    }
    return inputs;
}

bool PassProgram::readsItself(const std::string& program) {
    // A plain text search, comments included. It therefore finds the tex0 comment that build()
    // writes when a pass reads itself through an input.
    return program.find("tex0") != std::string::npos || program.find("backbuffer") != std::string::npos;
}
