/*
 * Builds shader programs from text and from files, draws with them into a small float target and
 * compares the pixel read back with values worked out by hand. A shader goes through set-up of a
 * stage, linkProgram(), uniform setters and drawing; the tests also take these steps out of order,
 * or with a stage that failed, and check the results, the kept error and the log lines. render()
 * clears the fixture's target first, so a draw that changed nothing can be told apart.
 */
#include "GLDrawing.h"
#include "GLTestContext.h"
#include "ofFbo.h"
#include "ofGLConstants.h"
#include "ofGLObject.h"
#include "ofGraphics.h"
#include "ofShader.h"
#include <gtest/gtest.h>

namespace {
const std::string noShadersLine = "linkProgram(): trying to link GLSL program, but no shaders created yet";

class ofShaderTest : public GLTest {
protected:
    // With ARB textures off, textures are GL_TEXTURE_2D with coordinates from 0 to 1, as the
    // sampler2D shader and the binding checks here expect. Blending is off so that a shader's
    // output is stored as it is: with alpha blending, 0.5 at alpha 0.5 over the cleared 9 would
    // come out as 0.5 * 0.5 + 9 * 0.5 = 4.75.
    void SetUp() override {
        GLTest::SetUp();
        ofDisableArbTex();
        ofDisableBlendMode();
        // Allocated after ofDisableArbTex(), which decides the texture's kind. Float storage keeps
        // values above 1, such as the 9 of the clear and an alpha of 1.5.
        target.allocate(2, 2, GL_RGBA32F);
    }

    // Runs the program over the 2 x 2 target (cleared to (9, 9, 9, 9) first) and returns pixel (0, 0).
    std::array<float, 4> render(const ofShader& shader) {
        target.begin();
        // ofClear() takes colours on a scale of 255, so 9 * 255 stores 9.0, which no shader here
        // writes.
        ofClear(9 * 255.0f, 9 * 255.0f, 9 * 255.0f, 9 * 255.0f);
        shader.begin();
        drawTestQuad(0, 0, 2, 2);
        shader.end();
        target.end();
        return rgbaAt(target.readPixelsRGBA(), 2, 0, 0);
    }

    ofFbo target;
};
}

TEST_F(ofShaderTest, LinkSucceedsWhenAStageWasSetUpEvenOneThatFailedToCompile) {
    struct Case {
        const char* name;
        std::string fragment;
        bool compiles;
    };
    for (const Case& c : {Case{"valid", "void main() { gl_FragColor = vec4(0.5); }", true},
                          Case{"broken", "void main() { gl_FragColor = vec4(undeclared_thing); }", false}}) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ofShader shader;
        EXPECT_EQ(shader.setupShaderFromSource(GL_FRAGMENT_SHADER, c.fragment), c.compiles);
        // A stage that failed to compile still counts as set up, so linkProgram() answers true for
        // the broken text too; a caller learns of the failure from the set-up's result or
        // getError().
        EXPECT_TRUE(shader.linkProgram());
        EXPECT_TRUE(shader.isLoaded());
        EXPECT_NE(shader.getProgram(), 0u);
        if (c.compiles) {
            EXPECT_EQ(log.count(OF_LOG_ERROR), 0) << log.dump();
            expectRGBANear(render(shader), {0.5f, 0.5f, 0.5f, 0.5f});
        } else {
            // The compile error names the stage and carries the driver's log.
            EXPECT_EQ(log.count(OF_LOG_ERROR, "fragment shader failed to compile: "), 1) << log.dump();
            EXPECT_EQ(log.count(OF_LOG_ERROR, "undeclared_thing"), 1) << log.dump();
            // It renders nothing and raises no GL error (checked on tear-down).
            expectRGBANear(render(shader), {9, 9, 9, 9});
        }
        // The first problem is kept, as logged, until unload().
        EXPECT_EQ(shader.getError().empty(), c.compiles);
        if (!c.compiles) {
            EXPECT_EQ(log.lines().at(0).message, shader.getError());
        }
        shader.unload();
        EXPECT_EQ(shader.getError(), "");

        // Not logged, the same problem is there to read.
        log.clear();
        ofShader quiet;
        quiet.setLogErrors(false);
        EXPECT_EQ(quiet.setupShaderFromSource(GL_FRAGMENT_SHADER, c.fragment), c.compiles);
        EXPECT_TRUE(quiet.linkProgram());
        EXPECT_EQ(log.lines().size(), 0u) << log.dump();
        EXPECT_EQ(quiet.getError().find("fragment shader failed to compile: ") != std::string::npos, !c.compiles) << quiet.getError();
    }
}

// There are three ways here to have no stage: nothing set up, everything unloaded, and a set-up
// stopped by an include that could not be read. In contrast to a failed compile, these make
// linkProgram() return false.
TEST_F(ofShaderTest, LinkWithNoStageFailsWithTheExactLine) {
    ofShader fresh;
    ofShader unloaded = makeFragmentProgram("void main() { gl_FragColor = vec4(1.0); }");
    unloaded.unload();
    ofShader includeFailed;
    {
        LogCapture quiet;
        includeFailed.setupShaderFromSource(GL_FRAGMENT_SHADER, "#pragma include \"/nonexistent/x.glsl\"\n");
    }
    // A lambda per case: an ASSERT ends its case, the others still run.
    for (ofShader* shader : {&fresh, &unloaded, &includeFailed}) [&] {
        LogCapture log;
        EXPECT_FALSE(shader->linkProgram());
        EXPECT_FALSE(shader->isLoaded());
        ASSERT_EQ(log.lines().size(), 1u) << log.dump();
        EXPECT_EQ(log.lines()[0].level, OF_LOG_ERROR);
        EXPECT_EQ(log.lines()[0].message, noShadersLine);
    }();
}

TEST_F(ofShaderTest, SettersNeedALinkedProgramActiveNameAndMatchingSize) {
    const std::string text =
        "uniform vec3 mouse;\n"
        "uniform float gain;\n"
        "uniform vec2 offset;\n"
        "void main() { gl_FragColor = vec4(mouse + vec3(offset, 0.0), gain); }\n";
    ofShader shader;
    shader.setupShaderFromSource(GL_FRAGMENT_SHADER, text);
    LogCapture log;
    // Not linked yet: ignored without GL errors.
    shader.setUniform3f("mouse", 1, 1, 1);
    shader.setUniform1f("gain", 1);
    // Before a link the texture is not even bound; after one, a name the program lacks does not
    // prevent the binding, as a later test shows.
    shader.setUniformTexture("gain", target.getTexture(), 2);
    EXPECT_EQ(ofGetBoundTexture(2, GL_TEXTURE_2D), 0u);
    EXPECT_EQ(ofGetGLError(), 0u);
    ASSERT_TRUE(shader.linkProgram());

    ofShader other = makeFragmentProgram("void main() { gl_FragColor = vec4(0.0); }");
    // Another program is made current, so the setters below must reach shader without it being the
    // one in use, and leave other in place.
    other.begin();
    shader.setUniform3f("mouse", 0.125f, 0.25f, 0.375f);
    shader.setUniform1f("gain", 0.5f);
    shader.setUniform2f("offset", 0.25f, 0.5f);
    EXPECT_EQ(static_cast<unsigned>(ofGetGLInteger(GL_CURRENT_PROGRAM)), other.getProgram())
        << "setting a uniform must not change the current program";
    other.end();
    // Wrong sizes and unknown names change nothing.
    shader.setUniform2f("mouse", 7, 7);
    shader.setUniform1f("mouse", 7);
    shader.setUniform3f("offset", 7, 7, 7);
    shader.setUniform1i("gain", 7);
    shader.setUniform1f("missing", 7);
    EXPECT_EQ(ofGetGLError(), 0u) << "a rejected setter must not leave a GL error behind";
    EXPECT_TRUE(shader.isUniformActive("mouse"));
    EXPECT_FALSE(shader.isUniformActive("missing"));
    // The refused values left no trace: mouse + offset is (0.125 + 0.25, 0.25 + 0.5, 0.375) and
    // alpha is the gain of 0.5.
    expectRGBANear(render(shader), {0.375f, 0.75f, 0.375f, 0.5f});
    EXPECT_EQ(log.count(OF_LOG_WARNING) + log.count(OF_LOG_ERROR), 0) << log.dump();
    // Each uniform refused is told once a link, for a caller to name.
    const std::vector<std::string> refused = {"uniform vec3 mouse, which is set as a vec2",
                                              "uniform vec2 offset, which is set as a vec3",
                                              "uniform float gain, which is set as an int"};
    // The list is in the order of refusal, with mouse named once, for its first wrong size. The
    // unknown name is not in it, and taking the list empties it.
    EXPECT_EQ(shader.takeTypeMismatches(), refused);
    // The same refusal within the same link is not told again, even though the list was taken;
    // linkProgram() starts the record afresh.
    shader.setUniform2f("mouse", 7, 7);
    EXPECT_TRUE(shader.takeTypeMismatches().empty());
    ASSERT_TRUE(shader.linkProgram());
    shader.setUniform2f("mouse", 7, 7);
    EXPECT_EQ(shader.takeTypeMismatches(), std::vector<std::string>{refused[0]});
}

// Four components, and an array's elements by name: "weights[2]", the
// first also as "weights" (also when the driver keeps only that one).
TEST_F(ofShaderTest, FourComponentsAndArrayElementsAreSetByName) {
    ofShader shader = makeFragmentProgram(
        "uniform vec4 colour;\n"
        "uniform float weights[3];\n"
        "uniform vec3 first[4];\n"
        "void main() { gl_FragColor = colour * (weights[0] + weights[2]) + vec4(first[0], 0.0); }\n");
    shader.setUniform4f("colour", 0.125f, 0.25f, 0.5f, 1.0f);
    shader.setUniform1f("weights", 1.0f);
    shader.setUniform1f("weights[2]", 0.5f);
    shader.setUniform3f("first[0]", 0.0f, 0.125f, 0.0f);
    shader.setUniform4f("weights", 9, 9, 9, 9);  // of another type: nothing
    EXPECT_EQ(ofGetGLError(), 0u);
    // weights[0] + weights[2] is 1.5, so colour becomes (0.1875, 0.375, 0.75, 1.5), and first[0]
    // adds 0.125 to green. weights[1] is not read by the shader and may stay unset.
    expectRGBANear(render(shader), {0.1875f, 0.5f, 0.75f, 1.5f});
}

TEST_F(ofShaderTest, TextureSetterBindsEvenForInactiveNameAndLeavesUnitZeroActive) {
    const ofFbo source = makeFilledFbo(2, 2, 51, 102, 153, 255);
    ofShader shader = makeFragmentProgram(
        "uniform sampler2D tex0;\n"
        "void main() { gl_FragColor = texture2D(tex0, vec2(0.5)); }\n");

    shader.setUniformTexture("not_declared", source.getTexture(), 3);
    EXPECT_EQ(ofGetBoundTexture(3, GL_TEXTURE_2D), source.getTexture().getTextureId());
    // Unit 0 is made active again, so that code binding a texture without choosing a unit does not
    // replace the one on unit 3.
    EXPECT_EQ(ofGetGLInteger(GL_ACTIVE_TEXTURE), GL_TEXTURE0);

    shader.setUniformTexture("tex0", source.getTexture(), 1);
    EXPECT_EQ(ofGetBoundTexture(1, GL_TEXTURE_2D), source.getTexture().getTextureId());
    EXPECT_EQ(ofGetGLInteger(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    expectRGBANear(render(shader), {0.2f, 0.4f, 0.6f, 1.0f});
    EXPECT_EQ(ofGetBoundTexture(1, GL_TEXTURE_2D), source.getTexture().getTextureId()) << "stays bound after use";
}

TEST_F(ofShaderTest, IncludesExpandRecursivelyBesideTheIncludingFile) {
    TestDirectory dir;
    dir.write("lib/inner.glsl", "float inner_value() { return 0.25; }\n");
    // inner.glsl is looked for in lib, beside the file that names it, not beside main.frag.
    dir.write("lib/outer.glsl", "#pragma include \"inner.glsl\"\nfloat outer_value() { return inner_value() * 2.0; }\n");
    dir.write("angled.glsl", "const float angled_value = 0.125;\n");
    const std::string main =
        "#pragma include \"lib/outer.glsl\"\n"
        "  #pragma   include <angled.glsl>\n"
        "void main() { gl_FragColor = vec4(outer_value(), angled_value, 0.0, 1.0); }\n";
    // Each directive gives way to the text of its file. That text ends in a newline and the
    // directive's own newline stays, hence the empty lines; the spaces before the second directive
    // go with it.
    const std::string expanded =
        "float inner_value() { return 0.25; }\n\n"
        "float outer_value() { return inner_value() * 2.0; }\n\n"
        "const float angled_value = 0.125;\n\n"
        "void main() { gl_FragColor = vec4(outer_value(), angled_value, 0.0, 1.0); }\n";
    const std::string file = dir.write("main.frag", main);

    LogCapture log;
    ofShader fromFile;
    EXPECT_TRUE(fromFile.setupShaderFromFile(GL_FRAGMENT_SHADER, file));
    EXPECT_EQ(fromFile.getShaderSource(GL_FRAGMENT_SHADER), expanded);
    ASSERT_TRUE(fromFile.linkProgram());
    expectRGBANear(render(fromFile), {0.5f, 0.125f, 0, 1});

    ofShader fromSource;
    // Source text has no file of its own, so the third argument names the folder its includes
    // start from.
    EXPECT_TRUE(fromSource.setupShaderFromSource(GL_FRAGMENT_SHADER, main, dir.path().string()));
    EXPECT_EQ(fromSource.getShaderSource(GL_FRAGMENT_SHADER), expanded);
    EXPECT_EQ(log.count(OF_LOG_ERROR), 0) << log.dump();
}

TEST_F(ofShaderTest, IncludeLoopOrMissingIncludeIsOneErrorAndNoStage) {
    TestDirectory dir;
    dir.write("self.frag", "#pragma include \"self.frag\"\nvoid main() {}\n");
    // This loop runs over three files and comes back as sub/../a.frag, a spelling other than the
    // path first opened, so comparing path texts as written would not see it at once.
    dir.write("a.frag", "#pragma include \"sub/b.glsl\"\nvoid main() {}\n");
    dir.write("sub/b.glsl", "#pragma include \"c.glsl\"\n");
    dir.write("sub/c.glsl", "#pragma include \"../a.frag\"\n");
    dir.write("missing.frag", "#pragma include \"sub/nowhere.glsl\"\nvoid main() {}\n");
    // The file that cannot be found is named by an included one; this too must give one line, not
    // one for each level.
    dir.write("inner_missing.frag", "#pragma include \"sub/d.glsl\"\nvoid main() {}\n");
    dir.write("sub/d.glsl", "#pragma include \"nowhere.glsl\"\n");
    struct Case {
        const char* file;
        const char* says;
    };
    for (const Case& c : {Case{"self.frag", "include loop"}, Case{"a.frag", "include loop"},
                          Case{"missing.frag", "nowhere.glsl"}, Case{"inner_missing.frag", "nowhere.glsl"}}) [&] {
        SCOPED_TRACE(c.file);
        LogCapture log;
        ofShader shader;
        EXPECT_FALSE(shader.setupShaderFromFile(GL_FRAGMENT_SHADER, (dir.path() / c.file).string()));
        ASSERT_EQ(log.lines().size(), 1u) << log.dump();
        EXPECT_EQ(log.count(OF_LOG_ERROR, c.says), 1) << log.dump();
        log.clear();
        EXPECT_FALSE(shader.linkProgram());
        EXPECT_EQ(log.count(OF_LOG_ERROR, noShadersLine), 1) << log.dump();
    }();
}

TEST_F(ofShaderTest, UnreadableFilesAreRefusedWithTheCouldNotLoadLine) {
    TestDirectory dir;
    // The length is given because a string built from the literal alone would end at the zero
    // byte: 14 characters of code and 3 control bytes make 17.
    const std::string binary = dir.write("binary.frag", std::string("void main() {}\0\x01\x02", 17));
    // 17 MiB of spaces is plain text, so it is the size that has the file refused.
    const std::string huge = dir.write("huge.frag", std::string(17u * 1024u * 1024u, ' '));
    std::filesystem::create_directories(dir.path() / "folder.frag");
    const std::string folder = (dir.path() / "folder.frag").string();
    const std::string missing = (dir.path() / "missing.frag").string();
    for (const std::string& file : {binary, huge, folder, missing}) [&] {
        SCOPED_TRACE(file);
        LogCapture log;
        ofShader shader;
        EXPECT_FALSE(shader.setupShaderFromFile(GL_FRAGMENT_SHADER, file));
        ASSERT_EQ(log.lines().size(), 1u) << log.dump();
        EXPECT_EQ(log.lines()[0].level, OF_LOG_ERROR);
        // rfind() with position 0 looks at the start alone, so this asks that the message begin
        // with the text.
        EXPECT_EQ(log.lines()[0].message.rfind("setupShaderFromFile(): couldn't load ", 0), 0u) << log.dump();
        EXPECT_NE(log.lines()[0].message.find(file), std::string::npos) << log.dump();
    }();
    // An included file is held to the same rule.
    const std::string includer = dir.write("includer.frag", "#pragma include \"binary.frag\"\n");
    LogCapture log;
    ofShader shader;
    EXPECT_FALSE(shader.setupShaderFromFile(GL_FRAGMENT_SHADER, includer));
    EXPECT_EQ(log.count(OF_LOG_ERROR, "binary.frag"), 1) << log.dump();
}

TEST_F(ofShaderTest, LoadSetsUpTheReadableFilesAndReportsAbsentStageSource) {
    TestDirectory dir;
    const std::string fragment = "void main() { gl_FragColor = vec4(0.75); }\n";
    dir.write("only_frag.frag", fragment);
    LogCapture log;
    ofShader shader;
    // load() adds the stage's extension to the base path. A missing vertex shader is logged as an
    // error, yet the load succeeds with the fragment stage alone.
    EXPECT_TRUE(shader.load((dir.path() / "only_frag").string()));
    EXPECT_EQ(log.count(OF_LOG_ERROR, "setupShaderFromFile(): couldn't load vertex shader"), 1) << log.dump();
    EXPECT_EQ(shader.getShaderSource(GL_FRAGMENT_SHADER), fragment);
    expectRGBANear(render(shader), {0.75f, 0.75f, 0.75f, 0.75f});

    log.clear();
    EXPECT_EQ(shader.getShaderSource(GL_VERTEX_SHADER), "");
    ASSERT_EQ(log.lines().size(), 1u) << log.dump();
    EXPECT_EQ(log.lines()[0].message, "No shader source for shader of type: GL_VERTEX_SHADER");

    // Neither file: both logged, nothing to link.
    log.clear();
    ofShader none;
    EXPECT_FALSE(none.load((dir.path() / "absent").string()));
    EXPECT_EQ(log.count(OF_LOG_ERROR, "setupShaderFromFile(): couldn't load "), 2) << log.dump();
    EXPECT_EQ(log.count(OF_LOG_ERROR, noShadersLine), 1) << log.dump();
}

TEST_F(ofShaderTest, UnloadForgetsEverythingAndFreesTheGLObjects) {
    const int programs = ofGLLiveObjectCount(ofGLKind::Program);
    const int shaders = ofGLLiveObjectCount(ofGLKind::Shader);
    {
        ofShader shader = makeFragmentProgram("void main() { gl_FragColor = vec4(1.0); }");
        EXPECT_EQ(ofGLLiveObjectCount(ofGLKind::Program), programs + 1);
        // The move hands over the linked program and leaves the source with program 0 and not
        // loaded, which the lines below read on purpose.
        ofShader moved(std::move(shader));
        EXPECT_EQ(shader.getProgram(), 0u);
        EXPECT_FALSE(shader.isLoaded());
        EXPECT_TRUE(moved.isLoaded());
        moved.unload();
        EXPECT_FALSE(moved.isLoaded());
        EXPECT_EQ(moved.getProgram(), 0u);
        // unload() frees the GL objects at once, without waiting for the destructor.
        EXPECT_EQ(ofGLLiveObjectCount(ofGLKind::Program), programs);
        EXPECT_EQ(ofGLLiveObjectCount(ofGLKind::Shader), shaders);
        LogCapture log;
        EXPECT_EQ(moved.getShaderSource(GL_FRAGMENT_SHADER), "");
        EXPECT_EQ(log.count(OF_LOG_ERROR, "No shader source for shader of type: GL_FRAGMENT_SHADER"), 1);
        // A moved-from program is reusable.
        EXPECT_TRUE(shader.setupShaderFromSource(GL_FRAGMENT_SHADER, "void main() { gl_FragColor = vec4(0.0); }"));
        EXPECT_TRUE(shader.linkProgram());
    }
    // The reused shader was still linked when the scope ended, so this shows that its destructor
    // frees the objects.
    EXPECT_EQ(ofGLLiveObjectCount(ofGLKind::Program), programs);
    EXPECT_EQ(ofGLLiveObjectCount(ofGLKind::Shader), shaders);
}
