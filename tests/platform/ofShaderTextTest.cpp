// Which include directives a text's expansion follows: those the driver's
// preprocessor will see, and no others. No GL context needed.
#include "GLDrawing.h"
#include "ofShaderText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// A text that doubles at each of 30 levels: 2^30 tokens if expanded.
std::string doublingMacros() {
    std::string text = "#define A0 1\n";
    for (int i = 1; i <= 30; ++i) {
        text +=
            "#define A" + std::to_string(i) + " (A" + std::to_string(i - 1) + " + A" + std::to_string(i - 1) + ")\n";
    }
    return text;
}

TEST(ofShaderText, IncludesTheDriverWillNotSeeAreNotRead) {
    TestDirectory dir;
    dir.write("good.glsl", "float good;\n");
    const std::string good = "#pragma include \"good.glsl\"\n";
    const std::string missing = "#pragma include \"missing.glsl\"\n";
    const struct {
        const char* what;
        std::string text;
        bool readsGood;  // and it expands
    } cases[] = {
        {"a line comment", "// " + missing, false},
        {"a block comment over lines", "/* old:\n" + missing + "*/\n", false},
        {"a block comment on the line", "/* " + missing.substr(0, missing.size() - 1) + " */\n", false},
        {"after a comment that ends on its line", "/* note\n*/ " + good, true},
        {"#if 0", "#if 0\n" + missing + "#endif\n", false},
        {"#if 0, then #else", "#if 0\n" + missing + "#else\n" + good + "#endif\n", true},
        {"#ifdef of a name never defined", "#ifdef LATER\n" + missing + "#endif\n", false},
        {"#ifndef of a defined name", "#define ONCE\n#ifndef ONCE\n" + missing + "#endif\n", false},
        {"the text's own macros",
         "#define LEVEL 2\n#if LEVEL * 2 > 3 && !defined(NOPE)\n" + good + "#else\n" + missing + "#endif\n", true},
        {"#elif after a branch taken", "#if 1\n" + good + "#elif 1\n" + missing + "#else\n" + missing + "#endif\n",
         true},
        {"nested in a block that is off", "#if 0\n#if 1\n" + missing + "#endif\n#endif\n", false},
        {"a macro undefined", "#define X 1\n#undef X\n#if X\n" + missing + "#endif\n", false},
        {"__VERSION__", "#version 120\n#if __VERSION__ >= 130\n" + missing + "#endif\n", false},
        {"a condition built of doubling macros", doublingMacros() + "#if A30\n" + good + "#endif\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("main.frag", c.text);
        bool readable = false;
        std::string error;
        ofShaderSourceMap map;
        const auto text =
            ofLoadShaderText((dir.path() / "main.frag").string(), readable, error, dir.path().string(), &map);
        ASSERT_TRUE(text) << error;
        EXPECT_EQ(text->find("float good;") != std::string::npos, c.readsGood) << *text;
        EXPECT_EQ(std::count(map.files.begin(), map.files.end(), "good.glsl"), c.readsGood ? 1 : 0);
        EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), static_cast<std::ptrdiff_t>(map.lines.size()));
    }
}

// Where only the driver knows, the include is read, and a failure there says
// so; an include that is read and missing is named among the files.
TEST(ofShaderText, AnIncludeInABlockOnlyTheDriverCanDecideIsReadAndItsErrorSaysSo) {
    TestDirectory dir;
    for (const std::string condition :
         {"#ifdef GL_ES", "#if defined(GL_ARB_gpu_shader5) || 0", "#define F(x) x\n#if F(1)"}) {
        SCOPED_TRACE(condition);
        dir.write("main.frag", "\n" + condition + "\n#pragma include \"missing.glsl\"\n#endif\n");
        bool readable = false;
        std::string error;
        ofShaderSourceMap map;
        EXPECT_FALSE(ofLoadShaderText((dir.path() / "main.frag").string(), readable, error, dir.path().string(), &map));
        EXPECT_NE(error.find("missing.glsl"), std::string::npos) << error;
        EXPECT_NE(error.find("in the block at main.frag:"), std::string::npos) << error;
        EXPECT_NE(error.find("on or off as the driver decides"), std::string::npos) << error;
        EXPECT_NE(std::find(map.files.begin(), map.files.end(), "missing.glsl"), map.files.end());
    }
}

// Lines are numbered as the driver numbers them: #line moves the count (the
// line after "#line N" is N + 1 before GLSL 3.30, N from it), and a
// byte-order mark is dropped from each file.
TEST(ofShaderText, TheMapFollowsLineDirectivesAndByteOrderMarksAreDropped) {
    TestDirectory dir;
    dir.write("lib.glsl", "\xEF\xBB\xBF// lib\nfloat lib;\n");
    dir.write("main.frag", "\xEF\xBB\xBF#line 50\n#pragma include \"lib.glsl\"\nvoid main() {}\n");
    bool readable = false;
    std::string error;
    ofShaderSourceMap map;
    const auto text = ofLoadShaderText((dir.path() / "main.frag").string(), readable, error, dir.path().string(), &map);
    ASSERT_TRUE(text) << error;
    EXPECT_EQ(*text, "#line 50\n// lib\nfloat lib;\n\nvoid main() {}\n");
    ASSERT_NE(map.find(0, 52), nullptr);
    EXPECT_EQ(map.sources[static_cast<std::size_t>(map.find(0, 52)->source)].file, "lib.glsl");
    EXPECT_EQ(map.find(0, 52)->line, 2);
    ASSERT_NE(map.find(0, 54), nullptr);
    EXPECT_EQ(map.find(0, 54)->source, 0);
    EXPECT_EQ(map.find(0, 54)->line, 3);

    dir.write("new.frag", "#version 330 core\n#line 50 7\nvoid main() {}\n");
    ASSERT_TRUE(ofLoadShaderText((dir.path() / "new.frag").string(), readable, error, dir.path().string(), &map));
    ASSERT_NE(map.find(7, 50), nullptr);
    EXPECT_EQ(map.find(7, 50)->line, 3);
    EXPECT_EQ(map.find(0, 50)->line, 3) << "a driver that keeps source 0";
}

// The file itself is held to the folder as its includes are: a link that
// leads out is refused without being opened.
TEST(ofShaderText, AFileThatLeadsOutOfTheFolderIsRefusedLikeAnInclude) {
    TestDirectory dir;
    fs::create_directories(dir.path() / "programs");
    dir.write("outside.frag", "SECRET\n");
    fs::create_symlink(dir.path() / "outside.frag", dir.path() / "programs" / "lens.frag");
    dir.write("programs/inside.glsl", "float inside;\n");
    fs::create_symlink("inside.glsl", dir.path() / "programs" / "fade.frag");
    bool readable = false;
    std::string error;
    const std::string folder = (dir.path() / "programs").string();
    EXPECT_FALSE(ofLoadShaderText(folder + "/lens.frag", readable, error, folder));
    EXPECT_TRUE(readable) << "it is there, but not the folder's";
    EXPECT_EQ(error, "leads outside the folder " + fs::canonical(folder).string());
    const auto inside = ofLoadShaderText(folder + "/fade.frag", readable, error, folder);
    ASSERT_TRUE(inside) << error;
    EXPECT_EQ(*inside, "float inside;\n");
    // Unconfined, the same link is followed.
    EXPECT_TRUE(ofLoadShaderText(folder + "/lens.frag", readable, error));
}

}  // namespace
