/*
 * Covers how an effect takes new shader text while running: from strings, from a pair of files, or
 * from one of three paths chosen by renderer. Most tests set the texts, call allocate() to build
 * the first program, swap in other text, and then compare the stored texts, the captured log and
 * often the rendered pixels. A true result means that the new text was adopted, not that it
 * compiles. Everything needs the OpenGL context of the fixture, and the files go to a folder named
 * after the running test.
 */
#include "FxTestSupport.h"
#include "ofGLConstants.h"
#include "ofxFXObject.h"
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Shader files for one test, in a folder of its own under the build tree.
class FXObjectCodeTest : public FxTest {
protected:
    void SetUp() override {
        FxTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::path(FOGLINE_BINARY_DIR) / "test-files" / "fx" / info->name();
        // Some tests count on a file being absent, so whatever an earlier run left here has to go
        // first.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // Writes the file and returns its path as a string.
    std::string write(const std::string& name, const std::string& text) {
        const fs::path path = dir / name;
        // The name may contain folders, as in "lib/more.glsl", and opening a stream does not
        // create them.
        fs::create_directories(path.parent_path());
        // Binary mode keeps line ends and the zero byte used below exactly as given.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // Makes no file. loadCodeFile() adds .frag and .vert itself, so tests pass a bare name such as
    // "pair".
    std::string pathOf(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
};

// These three differ only in colour, so a single pixel tells which text the running program was
// built from.
const std::string blueFragment = "void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }";
const std::string redFragment = "void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }";
const std::string greenFragment = "void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }";
// Squeezes the quad into the left half of the buffer.
const std::string halfVertex =
    "void main() { gl_Position = gl_ModelViewProjectionMatrix * vec4(gl_Vertex.x * 0.5, gl_Vertex.yzw); }";

// Runs one pass and returns the buffer it wrote.
const ofFbo& renderOnce(ofxFXObject& fx) {
    // Taken before the pass, because endPass() swaps the pair and pair.target then no longer names
    // the buffer just written.
    const ofFbo* written = fx.pair.target;
    fx.beginPass();
    fx.endPass();
    return *written;
}

TEST_F(FXObjectCodeTest, ReplaceCodeWithTheStoredTextsChangesNothing) {
    ofxFXObject fx;
    fx.fragmentCode = blueFragment;
    fx.vertexCode = halfVertex;
    fx.allocate(4, 2, GL_RGBA32F);
    // Set to false by hand as a marker: a successful rebuild would turn it true again, so finding
    // it still false shows that none took place.
    fx.programOk = false;
    const unsigned program = fx.program.getProgram();
    LogCapture log;
    EXPECT_FALSE(fx.replaceCode(blueFragment, halfVertex));
    EXPECT_FALSE(fx.programOk);
    EXPECT_EQ(fx.program.getProgram(), program);
    EXPECT_TRUE(log.lines().empty()) << log.dump();
}

TEST_F(FXObjectCodeTest, ReplaceCodeAdoptsOnlyTheTextsGiven) {
    ofxFXObject fx;
    fx.fragmentCode = blueFragment;
    fx.vertexCode = halfVertex;
    fx.allocate(8, 2, GL_RGBA32F);
    LogCapture log;
    // An empty text stands for "keep the stored one", so only the fragment stage changes here.
    ASSERT_TRUE(fx.replaceCode(redFragment, ""));
    EXPECT_TRUE(fx.programOk);
    EXPECT_EQ(fx.fragmentCode, redFragment);
    EXPECT_EQ(fx.vertexCode, halfVertex);
    EXPECT_EQ(log.count(OF_LOG_ERROR), 0) << log.dump();

    const std::vector<float> pixels = renderOnce(fx).readPixelsRGBA();
    for (int x = 0; x < 8; ++x) {
        // The stored vertex text halves x, so in a buffer 8 pixels wide the quad covers columns 0
        // to 3. Columns 4 to 7 stay opaque black. Red on the left alone therefore proves that the
        // new fragment text runs with the old vertex text.
        const RGBA want = x < 4 ? RGBA{1, 0, 0, 1} : RGBA{0, 0, 0, 1};
        expectPixel(pixelAt(pixels, 8, x, 1), want, 0, x < 4 ? "new fragment, left half" : "outside the half quad");
    }

    // And a new vertex text alone keeps the fragment text.
    const std::string fullVertex = "void main() { gl_Position = ftransform(); }";
    ASSERT_TRUE(fx.replaceCode("", fullVertex));
    EXPECT_EQ(fx.fragmentCode, redFragment);
    EXPECT_EQ(fx.vertexCode, fullVertex);
    expectFilled(renderOnce(fx), RGBA{1, 0, 0, 1}, "old fragment, whole quad");
}

TEST_F(FXObjectCodeTest, ReplaceCodeNamingMoreInputsCreatesThemCleared) {
    ofxFXObject fx;
    fx.fragmentCode = "uniform sampler2D tex0; void main() { gl_FragColor = texture2D(tex0, vec2(0.5)); }";
    fx.allocate(6, 4, GL_RGBA32F);
    ASSERT_EQ(fx.inputCount, 1);
    // Filled with red so that a cleared input can be told from one that was merely kept.
    fill(fx.inputs[0], 255, 0, 0, 255);
    ASSERT_TRUE(fx.replaceCode(
        "uniform sampler2D tex0, tex1; void main() { gl_FragColor = texture2D(tex1, vec2(0.5)); }", ""));
    ASSERT_EQ(fx.inputCount, 2);
    // Input 0 existed before and was red, yet it is checked for zeros too: going from one input to
    // two clears both, so a caller has to fill its inputs again.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(fx.inputs[i].getWidth(), 6.0f);
        EXPECT_EQ(fx.inputs[i].getHeight(), 4.0f);
        expectFilled(fx.inputs[i], RGBA{0, 0, 0, 0}, "new input");
    }
}

TEST_F(FXObjectCodeTest, ReplaceCodeWhoseTrialHasNoStageKeepsEverything) {
    ofxFXObject fx;
    fx.fragmentCode = blueFragment;
    fx.allocate(4, 2, GL_RGBA32F);
    LogCapture log;
    // With both texts empty the trial program has no stage to link, so it fails before anything is
    // adopted.
    EXPECT_FALSE(fx.replaceCode("", ""));
    // programOk reports the failed trial, not whether the effect can draw: the old program is
    // still in place and paints blue below.
    EXPECT_FALSE(fx.programOk);
    EXPECT_EQ(fx.fragmentCode, blueFragment);
    ASSERT_EQ(log.count(OF_LOG_ERROR), 1) << log.dump();
    EXPECT_EQ(log.count(OF_LOG_ERROR, "linkProgram(): trying to link GLSL program, but no shaders created yet"), 1);
    expectFilled(renderOnce(fx), RGBA{0, 0, 1, 1}, "old program still in use");
}

TEST_F(FXObjectCodeTest, ReplaceCodeAdoptsATextThatDoesNotCompile) {
    ofxFXObject fx;
    fx.fragmentCode = blueFragment;
    fx.allocate(4, 2, GL_RGBA32F);
    LogCapture log;
    const std::string broken = "void main() { gl_FragColor = nonsense; }";
    // Compile errors do not stop adoption. The call returns true and stores the broken text, so a
    // caller has to ask getProgramError() whether the program is usable.
    EXPECT_TRUE(fx.replaceCode(broken, ""));
    EXPECT_EQ(fx.fragmentCode, broken);
    EXPECT_EQ(log.count(OF_LOG_ERROR, "failed to compile"), 2) << "trial and rebuild\n" << log.dump();
    EXPECT_NE(fx.getProgramError().find("failed to compile"), std::string::npos) << fx.getProgramError();
    renderOnce(fx);  // still binds, draws and swaps
    EXPECT_EQ(fx.pair.swapCount, 1);

    // A caller that says the problem itself reads it instead of the log; a
    // clean build leaves none.
    log.clear();
    // Silences only the log; the error text is still kept for getProgramError().
    fx.setLogProgramErrors(false);
    const std::string otherBroken = "void main() { gl_FragColor = alsoNonsense; }";
    EXPECT_TRUE(fx.replaceCode(otherBroken, ""));
    EXPECT_EQ(log.lines().size(), 0u) << log.dump();
    EXPECT_NE(fx.getProgramError().find("alsoNonsense"), std::string::npos) << fx.getProgramError();
    EXPECT_TRUE(fx.replaceCode(blueFragment, ""));
    EXPECT_EQ(fx.getProgramError(), "");
    EXPECT_EQ(log.lines().size(), 0u) << log.dump();
}

TEST_F(FXObjectCodeTest, LoadCodeFileAdoptsChangedFilesOnly) {
    ofxFXObject fx;
    fx.fragmentCode = blueFragment;
    fx.allocate(8, 2, GL_RGBA32F);
    const std::string path = pathOf("pair");
    write("pair.frag", redFragment);
    write("pair.vert", halfVertex);

    LogCapture log;
    // Without an adopted path there is nothing to read again, and that is not treated as an error.
    EXPECT_FALSE(fx.reloadCodeFile()) << "nothing loaded yet";
    EXPECT_TRUE(log.lines().empty()) << log.dump();

    ASSERT_TRUE(fx.loadCodeFile(path));
    EXPECT_EQ(fx.codePath, path);
    EXPECT_EQ(fx.fragmentCode, redFragment);
    EXPECT_EQ(fx.vertexCode, halfVertex);
    const std::vector<float> pixels = renderOnce(fx).readPixelsRGBA();
    // Column 0 lies inside the half-width quad and column 7 outside it, so the two pixels together
    // show that both stages came from the files.
    expectPixel(pixelAt(pixels, 8, 0, 0), RGBA{1, 0, 0, 1}, 0, "loaded program");
    expectPixel(pixelAt(pixels, 8, 7, 0), RGBA{0, 0, 0, 1}, 0, "loaded vertex stage");

    // The same texts again, also from other files: nothing to adopt, and the
    // path stays the one last adopted.
    EXPECT_FALSE(fx.loadCodeFile(path));
    EXPECT_FALSE(fx.reloadCodeFile());
    // The copies hold equal texts under another name: adoption is decided by content, not by path.
    write("copy.frag", redFragment);
    write("copy.vert", halfVertex);
    EXPECT_FALSE(fx.loadCodeFile(pathOf("copy")));
    EXPECT_EQ(fx.codePath, path);
    EXPECT_EQ(log.count(OF_LOG_ERROR), 0) << log.dump();

    // reloadCodeFile() goes back to the path last adopted, which is still "pair" and not "copy". A
    // change in one of the two files is enough.
    write("pair.frag", greenFragment);
    EXPECT_TRUE(fx.reloadCodeFile());
    EXPECT_EQ(fx.fragmentCode, greenFragment);
    EXPECT_EQ(fx.codePath, path);
}

TEST_F(FXObjectCodeTest, LoadCodeFileWithOnlyAFragmentFileKeepsTheStoredVertexText) {
    ofxFXObject fx;
    fx.fragmentCode = blueFragment;
    fx.vertexCode = halfVertex;
    fx.allocate(8, 2, GL_RGBA32F);
    const std::string path = pathOf("alone");
    write("alone.frag", redFragment);

    LogCapture log;
    // A missing vertex file does not fail the load, but it is logged twice: once for the file that
    // could not be opened and once for the stage left without source.
    EXPECT_TRUE(fx.loadCodeFile(path));
    EXPECT_EQ(fx.fragmentCode, redFragment);
    EXPECT_EQ(fx.vertexCode, halfVertex);
    EXPECT_EQ(fx.codePath, path);
    EXPECT_EQ(log.count(OF_LOG_ERROR), 2) << log.dump();
    EXPECT_EQ(log.count(OF_LOG_ERROR, "setupShaderFromFile(): couldn't load vertex shader from \"" + path + ".vert\""),
              1);
    EXPECT_EQ(log.count(OF_LOG_ERROR, "No shader source for shader of type: GL_VERTEX_SHADER"), 1);
}

// Absent files and binary ones alike are files that cannot be read.
TEST_F(FXObjectCodeTest, LoadCodeFileWithNeitherFileReadableLogsAndChangesNothing) {
    // The zero byte is appended as a char, because a string built from a plain literal would end
    // at it.
    const std::string binary = std::string("void main() {") + '\0' + "\x01\x02 }";
    write("binary.frag", binary);
    write("binary.vert", binary);
    // A lambda per case: an ASSERT ends its case, the others still run.
    for (const char* name : {"absent", "binary"}) [&] {
        SCOPED_TRACE(name);
        ofxFXObject fx;
        fx.fragmentCode = blueFragment;
        fx.allocate(4, 2, GL_RGBA32F);
        // A marker value: a failed load must leave the earlier path in place, or a later reload
        // would read from the wrong files.
        fx.codePath = "earlier";
        const unsigned program = fx.program.getProgram();
        const std::string path = pathOf(name);

        LogCapture log;
        EXPECT_FALSE(fx.loadCodeFile(path));
        EXPECT_EQ(fx.fragmentCode, blueFragment);
        EXPECT_EQ(fx.codePath, "earlier");
        EXPECT_EQ(fx.program.getProgram(), program);

        std::vector<std::string> messages;
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.level, OF_LOG_ERROR) << line.message;
            messages.push_back(line.message);
        }
        // The lists are compared whole, so the order counts too: vertex file before fragment file,
        // then the link without stages, the two missing sources, and the summary last.
        const std::vector<std::string> expected = {
            "setupShaderFromFile(): couldn't load vertex shader from \"" + path + ".vert\"",
            "setupShaderFromFile(): couldn't load fragment shader from \"" + path + ".frag\"",
            "linkProgram(): trying to link GLSL program, but no shaders created yet",
            "No shader source for shader of type: GL_FRAGMENT_SHADER",
            "No shader source for shader of type: GL_VERTEX_SHADER",
            "Could not load shader from file " + path,
        };
        EXPECT_EQ(messages, expected) << log.dump();
        // back() on an empty list is undefined, so the case ends here if nothing was logged.
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().back().module, "");
    }();
}

TEST_F(FXObjectCodeTest, LoadCodeForRendererPicksThePathOfTheRendererInUse) {
    for (const char* name : {"a", "b", "c"}) {
        // The shaders are otherwise equal. The letter in the first line makes their texts differ,
        // which both lets each be adopted after another and shows which file was read.
        write(std::string(name) + ".frag", "// " + std::string(name) + "\n" + blueFragment);
    }
    const std::string a = pathOf("a"), b = pathOf("b"), c = pathOf("c");
    ofxFXObject fx;
    fx.fragmentCode = redFragment;
    fx.allocate(4, 2, GL_RGBA32F);

    LogCapture log;
    // The fixed-function renderer in use here takes the second path and the programmable one the
    // third. If the path for the current renderer is empty, the call returns false and does not
    // fall back to another.
    EXPECT_FALSE(fx.loadCodeForRenderer(a, "", c)) << "the fixed-function path is empty";
    EXPECT_TRUE(log.lines().empty()) << "nothing is read\n" << log.dump();
    EXPECT_EQ(fx.fragmentCode, redFragment);

    EXPECT_TRUE(fx.loadCodeForRenderer(a, b, c));
    EXPECT_EQ(fx.codePath, b);
    EXPECT_EQ(fx.fragmentCode.rfind("// b\n", 0), 0u);

    ofSetGLProgrammableRenderer(true);
    log.clear();
    EXPECT_FALSE(fx.loadCodeForRenderer(a, b, ""));
    EXPECT_TRUE(log.lines().empty()) << log.dump();
    // The rebuild adds the built-in "#version 150" vertex text, which this
    // context need not compile; the platform still reports the link.
    EXPECT_TRUE(fx.loadCodeForRenderer(a, b, c));
    EXPECT_EQ(fx.codePath, c);
    EXPECT_EQ(fx.fragmentCode.rfind("// c\n", 0), 0u);
    EXPECT_EQ(fx.vertexCode.rfind("#version 150\n", 0), 0u);
    // The switch is global, and left on it would change which path later tests in the same process
    // take. The checks since it was turned on are all EXPECTs, as a failing ASSERT would return
    // before this line.
    ofSetGLProgrammableRenderer(false);
}

TEST_F(FXObjectCodeTest, LoadCodeFileExpandsIncludesBesideTheIncludingFile) {
    // Each include is looked up from the folder of the file naming it: lib/colour.glsl asks for
    // "more.glsl" and gets lib/more.glsl, although the shader itself lies one folder up.
    write("lib/more.glsl", "vec4 more() { return vec4(0.25, 0.5, 0.75, 1.0); }\n");
    write("lib/colour.glsl", "#pragma include \"more.glsl\"\nvec4 colour() { return more(); }\n");
    write("shader.frag", "#pragma include \"lib/colour.glsl\"\nvoid main() { gl_FragColor = colour(); }\n");
    ofxFXObject fx;
    fx.fragmentCode = redFragment;
    fx.allocate(4, 2, GL_RGBA32F);

    LogCapture log;
    ASSERT_TRUE(fx.loadCodeFile(pathOf("shader")));
    EXPECT_EQ(fx.fragmentCode.find("#pragma include"), std::string::npos) << fx.fragmentCode;
    EXPECT_NE(fx.fragmentCode.find("vec4 more()"), std::string::npos) << fx.fragmentCode;
    expectFilled(renderOnce(fx), RGBA{0.25f, 0.5f, 0.75f, 1}, "included function", 1e-6f);
    // There is no shader.vert, so the log need not be empty; only errors about the fragment file
    // are counted.
    EXPECT_EQ(log.count(OF_LOG_ERROR, "shader from \"" + pathOf("shader") + ".frag"), 0) << log.dump();
}

TEST_F(FXObjectCodeTest, IncludeLoopsAndMissingIncludesAreOneErrorEach) {
    // self.frag includes itself directly. ring.frag comes back to itself through two more files,
    // ring/a.glsl and ring/b.glsl, the last of which names it by a path relative to its own
    // folder.
    write("self.frag", "#pragma include \"self.frag\"\n" + blueFragment);
    write("ring.frag", "#pragma include \"ring/a.glsl\"\n" + blueFragment);
    write("ring/a.glsl", "#pragma include \"b.glsl\"\n");
    write("ring/b.glsl", "#pragma include \"../ring.frag\"\n");
    write("missing.frag", "#pragma include \"nowhere.glsl\"\n" + blueFragment);
    struct Case {
        const char* name;
        const char* error;
    };
    for (const Case& c : {Case{"self", "include loop"}, Case{"ring", "include loop"},
                          Case{"missing", "couldn't load include"}}) {
        SCOPED_TRACE(c.name);
        ofxFXObject fx;
        fx.fragmentCode = redFragment;
        fx.allocate(4, 2, GL_RGBA32F);
        LogCapture log;
        EXPECT_FALSE(fx.loadCodeFile(pathOf(c.name)));
        // Exactly one: a loop is reported once, not again for each file on the way round.
        EXPECT_EQ(log.count(OF_LOG_ERROR, c.error), 1) << log.dump();
        EXPECT_EQ(log.count(OF_LOG_ERROR, "Could not load shader from file " + pathOf(c.name)), 1) << log.dump();
        // The text after the bad include would compile by itself, but the file is given up as a
        // whole and the red text stays.
        EXPECT_EQ(fx.fragmentCode, redFragment);
    }
}

}  // namespace
