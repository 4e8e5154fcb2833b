// A piece's files read as fogline-play reads them, without GL: which passes a
// folder holds and in what order, its manifest (refused in one line when it
// is huge, binary, deep or wrong), and each pass's text made into the
// program its effect runs, with the inputs it declares.

#include "CaptureProcess.h"
#include "PassProgram.h"
#include "PlayPiece.h"
#include "PlaySources.h"
#include "ofShaderText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

// The folder must exist already, since an ofstream creates no directories and its failure is not
// reported here. A file of the same name is replaced and the others stay, so a test can call this
// again to change one file of a piece. Binary mode keeps the bytes as given, which the cases on
// size and on the NUL offset count on.
void write(const fs::path& folder, const Files& files) {
    for (const auto& [name, text] : files) std::ofstream(folder / name, std::ios::binary) << text;
}

// A pass with mainImage() and no main() of its own.
const char* const shadertoy = "void mainImage(out vec4 c, in vec2 p) { c = vec4(iTime); }\n";

// Pass `pass` of the folder made into its program.
struct Built {
    // True only when the piece was found, the text loaded and the program prepared.
    bool ok = false;
    // The program, also set when only the last step refused it; empty when an earlier step did.
    std::string text;
    // For each line of the text, the index of its source and the line number there.
    ofShaderSourceMap map;
    std::string error;
};
// Goes through find, load and prepare in that order and returns at the first failure, with that
// step's message in error and ok still false.
Built build(const fs::path& folder, const std::string& pass) {
    Built b;
    PlayPiece piece;
    if (!PlayPiece::find(folder.string(), piece, &b.error)) return b;
    PlaySources sources(piece);
    bool readable = false;
    // A failed load shows as an empty result, so the readable flag is not looked at. The map
    // filled here is handed on to prepare.
    auto text = ofLoadShaderText((folder / (pass + ".frag")).string(), readable, b.error, folder.string(), &b.map);
    if (!text) return b;
    // Works on the loaded text in place and takes the map along, so that lines put in before the
    // pass's own do not shift the places origin() reports.
    b.ok = sources.prepare(piece.indexOf(pass), *text, b.map, &b.error);
    b.text = *text;
    return b;
}

// Where line n (from 1) of a program came from: "file:line".
std::string origin(const Built& b, std::size_t n) {
    // The map counts from 0 and n from 1. An n of 0, which is lineOf()'s answer for a missing
    // part, wraps round to a huge index, and at() throws instead of reading outside the vector.
    const auto& line = b.map.lines.at(n - 1);
    return b.map.sources.at(static_cast<std::size_t>(line.source)).file + ":" + std::to_string(line.line);
}

std::size_t lineOf(const std::string& text, const std::string& part) {
    const auto at = text.find(part);
    return at == std::string::npos ? 0
                                   : 1 + static_cast<std::size_t>(std::count(
                                             text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// One piece object goes through several calls of find, so a later call must also replace what an
// earlier one left in the fields checked.
TEST(PlayFiles, AFolderHoldsItsPassesInTheirOrderAndItsMusic) {
    const auto dir = freshTestFolder("play-order");
    write(dir, {{"image.frag", shadertoy},
                {"buffer-d.frag", shadertoy},
                {"buffer-b.frag", shadertoy},
                {"scene.frag", shadertoy},
                {"tone.mp3", "x"},
                {"common.glsl", "float f;\n"}});
    PlayPiece piece;
    std::string error;
    // Given with a trailing slash, which the folder kept in the piece must not have.
    ASSERT_TRUE(PlayPiece::find(dir.string() + "/", piece, &error)) << error;
    EXPECT_EQ(piece.folder, dir.string());
    // Buffers by letter and the image last, though written in another order. The gap at buffer-c
    // is allowed, and scene.frag is no pass of the folder.
    EXPECT_EQ(piece.passes, (std::vector<std::string>{"buffer-b", "buffer-d", "image"}));
    EXPECT_TRUE(piece.hasCommon);
    EXPECT_EQ(piece.music, "tone.mp3");
    // The manifest names the music when the folder holds two.
    write(dir, {{"song.mp3", "y"}});
    EXPECT_FALSE(PlayPiece::find(dir.string(), piece, &error));
    // The names come sorted, song before tone, whatever order the directory lists them in.
    EXPECT_NE(error.find(": 2 sound files ('song.mp3', 'tone.mp3'); name the music in play.json"), std::string::npos)
        << error;
    write(dir, {{"play.json", R"({"music": "song.mp3", "passes": {"image.frag": {"iChannel0": "buffer-b"}}})"}});
    ASSERT_TRUE(PlayPiece::find(dir.string(), piece, &error)) << error;
    EXPECT_EQ(piece.music, "song.mp3");
    // The manifest may write a pass with its extension: "image.frag" there is kept under "image".
    EXPECT_EQ(piece.declared["image"]["iChannel0"], "buffer-b");

    // Naming a file makes it the whole piece: its stem is the only pass, and the folder's music is
    // left out although play.json still names it.
    ASSERT_TRUE(PlayPiece::find((dir / "scene.frag").string(), piece, &error)) << error;
    EXPECT_TRUE(piece.singleFile);
    EXPECT_EQ(piece.passes, std::vector<std::string>{"scene"});
    EXPECT_TRUE(piece.music.empty());
}

TEST(PlayFiles, WhatIsNoPieceIsRefusedInOneLineNamingTheFile) {
    // One byte over the limit, the smallest size that must be refused.
    const std::string big(PlayPiece::maxManifestBytes + 1, ' ');
    // Nine brackets open at once, one more than the 8 levels allowed.
    const std::string deep = std::string(9, '[') + std::string(9, ']');
    // The binary case gives its length, 14, because a string made from a plain literal would end
    // at the NUL. The 9 characters of {"passes" come before it, hence offset 9. In the syntax case
    // the closing brace stands where a value should, as the 12th character, hence column 12.
    const struct {
        const char* name;
        Files files;
        std::string path;  // in the folder; empty: the folder
        // Looked for anywhere in the message, since some messages begin with the test folder's
        // path.
        std::string error;
    } cases[] = {
        {"missing", {}, "nothing", "nothing: no such file or folder"},
        {"not-frag", {{"a.glsl", shadertoy}}, "a.glsl", "a.glsl: a program file's name ends in .frag"},
        {"no-image", {{"buffer-a.frag", shadertoy}}, "", ": no image.frag, the pass shown on screen"},
        {"huge",
         {{"image.frag", shadertoy}, {"play.json", big}},
         "",
         "play.json: holds 65537 bytes; it may hold at most 65536"},
        {"binary",
         {{"image.frag", shadertoy}, {"play.json", std::string("{\"passes\"\0:{}}", 14)}},
         "",
         "play.json: not text (a NUL byte at offset 9)"},
        {"deep", {{"image.frag", shadertoy}, {"play.json", deep}}, "", "play.json: nested deeper than 8 levels"},
        {"syntax",
         {{"image.frag", shadertoy}, {"play.json", "{\"passes\": }"}},
         "",
         "play.json: parse error at line 1, column 12"},
        {"array", {{"image.frag", shadertoy}, {"play.json", "[]"}}, "", "play.json: not an object"},
        {"typo", {{"image.frag", shadertoy}, {"play.json", R"({"pases": {}})"}}, "", "play.json: unknown key 'pases'"},
        {"no-pass",
         {{"image.frag", shadertoy}, {"play.json", R"({"passes": {"buffer-c": {}}})"}},
         "",
         "play.json: no pass 'buffer-c' in the folder (no 'buffer-c.frag')"},
        {"number",
         {{"image.frag", shadertoy}, {"play.json", R"({"passes": {"image": {"iChannel0": 3}}})"}},
         "",
         "play.json: image's 'iChannel0' is not the name of an input"},
        {"no-music",
         {{"image.frag", shadertoy}, {"play.json", R"({"music": "gone.mp3"})"}},
         "",
         "play.json: the music 'gone.mp3' is missing"},
        {"music-path",
         {{"image.frag", shadertoy}, {"play.json", R"({"music": "../x.mp3"})"}},
         "",
         "play.json: the music '../x.mp3' is not a plain file name in the folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that no file of one case is found by the next.
        const auto dir = freshTestFolder(std::string("play-refused-") + c.name);
        write(dir, c.files);
        PlayPiece piece;
        std::string error;
        EXPECT_FALSE(PlayPiece::find(c.path.empty() ? dir.string() : (dir / c.path).string(), piece, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(PlayFiles, AManifestThatIsAFifoOrLeadsOutsideIsRefusedUnread) {
    const auto outside = freshTestFolder("play-outside");
    write(outside, {{"play.json", "{}"}, {"x.mp3", "x"}});
    const auto dir = freshTestFolder("play-links");
    write(dir, {{"image.frag", shadertoy}});
    // What the link leads to is a valid empty manifest, so only its place can be the reason for
    // refusing it.
    fs::create_symlink(outside / "play.json", dir / "play.json");
    PlayPiece piece;
    std::string error;
    EXPECT_FALSE(PlayPiece::find(dir.string(), piece, &error));
    EXPECT_EQ(error, "play.json: leads outside the folder");
    // Removes the link and not the file it leads to. The name has to be free, or mkfifo fails.
    fs::remove(dir / "play.json");
    ASSERT_EQ(::mkfifo((dir / "play.json").c_str(), 0600), 0);
    // Opened, it would wait for a writer for ever.
    EXPECT_FALSE(PlayPiece::find(dir.string(), piece, &error));
    EXPECT_EQ(error, "play.json: is not a file");
    // With the FIFO gone the folder has no manifest, and the next call is about the sound file
    // alone.
    fs::remove(dir / "play.json");
    fs::create_symlink(outside / "x.mp3", dir / "music.mp3");
    // Unlike a manifest, a sound file that leads outside does not refuse the piece; it is passed
    // over.
    ASSERT_TRUE(PlayPiece::find(dir.string(), piece, &error)) << error;
    EXPECT_TRUE(piece.music.empty()) << "a sound file outside the folder is not the music";
}

TEST(PlayFiles, APassBecomesItsProgramWithItsLinesInPlace) {
    const auto dir = freshTestFolder("play-program");
    write(dir, {
                   {"common.glsl", "#version 300 es\nfloat twice(float x) { return 2.0 * x; }\n"},
                   {"buffer-a.frag", "void mainImage(out vec4 c, in vec2 p) { c = vec4(0.0); }\n"},
                   {"image.frag",
                    "uniform float iTime;\n"
                    "#pragma input iChannel0 buffer-a\n"
                    "#pragma input  iChannel1   \"my picture.png\"\n"
                    "#pragma input u_self self\n"
                    "void mainImage(out vec4 c, in vec2 p) {\n"
                    "    c = texture(iChannel0, p) + vec4(twice(iTime));\n"
                    "}\n"},
               });
    // The picture has to be there before the build, as a missing image is an error of the pass
    // that reads it.
    fs::copy_file(FOGLINE_SOURCE_DIR "/tests/platform/fixtures/rgb8.png", dir / "my picture.png");
    const Built b = build(dir, "image");
    ASSERT_TRUE(b.ok) << b.error;
    // common.glsl's version goes first; what the program is given comes
    // before the texts, and main() after them.
    EXPECT_EQ(b.text.rfind("#version 300 es\n", 0), 0u) << b.text;
    EXPECT_EQ(origin(b, 1), "common.glsl:1");
    EXPECT_NE(b.text.find("precision highp float;"), std::string::npos);
    EXPECT_NE(b.text.find("uniform vec3 iChannelResolution[4];"), std::string::npos);
    // First and last occurrence are the same, so the program does not declare a second time what
    // the pass declares itself.
    EXPECT_EQ(b.text.find("uniform float iTime;"), b.text.rfind("uniform float iTime;")) << "declared by the pass";
    EXPECT_NE(b.text.find("out vec4 play_FragColor;"), std::string::npos);
    EXPECT_EQ(origin(b, lineOf(b.text, "float twice")), "common.glsl:2");
    EXPECT_EQ(origin(b, lineOf(b.text, "c = texture(iChannel0")), "image.frag:6");
    // The call in the added main() is mapped to the line that defines mainImage(), so a message
    // about the call names a line of the pass.
    EXPECT_EQ(origin(b, lineOf(b.text, "mainImage(play_colour")), "image.frag:5");
    EXPECT_EQ(b.text.find("#pragma input"), std::string::npos) << "the driver never sees them";
    ASSERT_GT(b.text.rfind("play_FragColor = play_colour;"), b.text.find("c = texture(iChannel0"));

    // The inputs are read back from the finished program's text alone, in the order they were
    // declared.
    const auto inputs = PassProgram::inputsOf(b.text);
    ASSERT_EQ(inputs.size(), 3u) << b.text;
    EXPECT_EQ(inputs[0].sampler, "iChannel0");
    EXPECT_EQ(inputs[0].kind, PassInput::Kind::Pass);
    EXPECT_EQ(inputs[0].name, "buffer-a");
    EXPECT_EQ(inputs[1].kind, PassInput::Kind::Image);
    EXPECT_EQ(inputs[1].name, "my picture.png");
    // "self" has become the pass's own name.
    EXPECT_EQ(inputs[2].name, "image");
    EXPECT_TRUE(PassProgram::readsItself(b.text));

    // GLSL 1.10 with the framework's own main(): the text as it is, but for
    // what it reads.
    write(dir, {{"common.glsl", ""},
                {"image.frag", "uniform float u_time;\nvoid main() { gl_FragColor = vec4(u_time); }\n"}});
    const Built plain = build(dir, "image");
    ASSERT_TRUE(plain.ok) << plain.error;
    // Compared whole: with a main() and no inputs, nothing is put before or after the text, and
    // the emptied common.glsl adds no line.
    EXPECT_EQ(plain.text, "uniform float u_time;\nvoid main() { gl_FragColor = vec4(u_time); }\n");
    EXPECT_FALSE(PassProgram::readsItself(plain.text));
}

// Several of these texts have neither mainImage() nor main() and still expect the message about
// their input, so a bad input is reported ahead of a missing main function. Errors in a text give
// file and line; those in a manifest give play.json and the pass.
TEST(PlayFiles, ABadInputOrTextIsOneLineAtItsPlace) {
    const struct {
        const char* name;
        Files files;
        // The start of the message; what follows it, such as the reason a picture cannot be read,
        // is left open.
        std::string error;
    } cases[] = {
        {"missing-pass",
         {{"image.frag", "#pragma input iChannel0 buffer-c\n"}},
         "image.frag:1: iChannel0 reads buffer-c, and the folder has no buffer-c.frag"},
        {"unknown",
         {{"image.frag", "\n#pragma input iChannel0 bufer-a\n"}},
         "image.frag:2: iChannel0 reads 'bufer-a', which is no input (a pass: buffer-a to buffer-d or image"},
        {"no-music",
         {{"image.frag", "#pragma input iChannel0 music\n"}},
         "image.frag:1: iChannel0 reads the music, and the piece has none"},
        {"no-image",
         {{"image.frag", "#pragma input iChannel0 gone.png\n"}},
         "image.frag:1: iChannel0 reads the image 'gone.png', which is missing"},
        {"not-png",
         {{"image.frag", "#pragma input iChannel0 fake.png\n"}, {"fake.png", "not a picture"}},
         "image.frag:1: iChannel0 reads the image 'fake.png', which "},
        {"framework-name", {{"image.frag", "#pragma input tex0 self\n"}}, "image.frag:1: 'tex0' cannot name an input"},
        {"twice",
         {{"image.frag", "#pragma input iChannel0 self\n#pragma input iChannel0 keyboard\n"}},
         "image.frag:2: iChannel0 is declared twice"},
        {"malformed",
         {{"image.frag", "#pragma input iChannel0\n"}},
         "image.frag:1: an input is declared as #pragma input SAMPLER SOURCE"},
        {"manifest-too",
         {{"image.frag", "#pragma input iChannel0 self\n"},
          {"play.json", R"({"passes": {"image": {"iChannel0": "self"}}})"}},
         "play.json: image: iChannel0 is declared twice"},
        {"manifest-unknown",
         {{"image.frag", "void main() {}\n"}, {"play.json", R"({"passes": {"image": {"iChannel0": "camera"}}})"}},
         "play.json: image: iChannel0 reads 'camera', which is no input"},
        {"in-common",
         {{"image.frag", "void main() {}\n"}, {"common.glsl", "\n\n#pragma input iChannel0 nowhere\n"}},
         "common.glsl:3: iChannel0 reads 'nowhere', which is no input"},
        {"prose",
         {{"image.frag", "Dear reader,\nthis is a letter.\n"}},
         "image.frag: defines neither mainImage() nor main(): not a fragment program"},
        {"main-in-comment", {{"image.frag", "// void main() {}\n/* mainImage(x) */\n"}}, "image.frag: defines neither"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = freshTestFolder(std::string("play-bad-") + c.name);
        write(dir, c.files);
        const Built b = build(dir, "image");
        EXPECT_FALSE(b.ok);
        // A match at position 0, so the message has to open with the file and the place.
        EXPECT_EQ(b.error.rfind(c.error, 0), 0u) << b.error;
        EXPECT_EQ(b.error.find('\n'), std::string::npos) << b.error;
    }
}

}  // namespace
