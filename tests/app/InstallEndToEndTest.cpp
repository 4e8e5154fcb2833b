// The standard install as a packager makes it: `cmake --install` into a
// prefix, the tree then moved elsewhere (nothing may depend on where it was
// installed), and its programs run from another working directory, where
// they must find the installed data.

#include "TestProcess.h"
#include "PieceProcess.h"
#include "XDisplayProbe.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include "ofImageDecoder.h"

#include "fogline_version.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class InstallEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        scratch = fs::temp_directory_path() /
                  ("fogline-install-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        fs::create_directories(scratch);
        const fs::path staged = scratch / "staged";
        TestProcess::Options install;
        install.argv = {CMAKE_COMMAND, "--install", FOGLINE_BINARY_DIR, "--prefix", staged.string()};
        install.stdoutFile = scratch / "install.log";
        install.stderrFile = install.stdoutFile;
        TestProcess cmake(install);
        ASSERT_EQ(cmake.waitExit(), 0) << readTextFile(install.stdoutFile);
        prefix = scratch / "moved";
        fs::rename(staged, prefix);
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    // Runs a program to its end without a display, its output in `log` in
    // the scratch folder; "" when it exits 0, else its status and output.
    std::string run(const std::vector<std::string>& argv, const std::string& log,
                    const TestProcess::Environment& environment = {}) const {
        TestProcess::Options options;
        options.argv = argv;
        options.workingDirectory = scratch;
        options.environment = environment;
        options.environment["DISPLAY"] = std::nullopt;
        options.stdoutFile = scratch / log;
        options.stderrFile = options.stdoutFile;
        TestProcess process(options);
        const std::optional<int> code = process.waitExit();
        return code == 0 ? std::string()
                         : "exit " + (code ? std::to_string(*code) : "none") + ": " + readTextFile(options.stdoutFile);
    }

    fs::path scratch;
    fs::path prefix;
};

TEST_F(InstallEndToEnd, TreeHoldsTheProgramsTheDataAndTheManPages) {
    for (const char* program : {"fogline", "fogline-capture", "fogline-farm", "fogline-play"}) {
        SCOPED_TRACE(program);
        const fs::path path = prefix / "bin" / program;
        EXPECT_TRUE(fs::is_regular_file(path));
        EXPECT_EQ(::access(path.c_str(), X_OK), 0);
#ifdef FOGLINE_MAN_PAGES
        const fs::path page = prefix / "share/man/man1" / (std::string(program) + ".1");
        EXPECT_NE(readTextFile(page).find(".TH"), std::string::npos) << page;
#endif
    }
    for (const char* file : {"noise.png", "music.mp3"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(fs::file_size(prefix / "share/fogline" / file), fs::file_size(fs::path(FOGLINE_SOURCE_DIR) / "data" / file));
    }
    EXPECT_FALSE(fs::exists(prefix / "bin/data")) << "the data belongs under share";
}

// The program shows its window, Escape ends it with status 0, and it says
// nothing on stderr (no data missing, no error).
void expectWindowUntilEscape(const fs::path& program, const fs::path& folder) {
    XvfbServer server(640, 480);
    ASSERT_TRUE(server.ok()) << server.error();
    XDisplayProbe probe(server.name());
    ASSERT_TRUE(probe.ok());
    TestProcess::Options options;
    options.argv = {program.string()};
    options.inheritEnvironment = false;
    for (const auto& [key, value] : pieceEnvironment(server.name())) options.environment[key] = value;
    options.workingDirectory = folder;
    options.stderrFile = folder / (program.filename().string() + "-stderr.txt");
    TestProcess piece(options);
    ASSERT_TRUE(piece.started());
    std::optional<XDisplayProbe::WindowState> window;
    EXPECT_TRUE(piece.waitUntil([&] {
        window = probe.findWindow(piece.pid());
        return window && window->viewable;
    })) << readTextFile(options.stderrFile);
    EXPECT_EQ(runWithDisplay(server.name(), "xdotool key Escape"), 0);
    EXPECT_EQ(piece.waitExit(), 0);
    EXPECT_EQ(readTextFile(options.stderrFile), "") << "the data was not found";
}

// The piece finds the installed data.
TEST_F(InstallEndToEnd, InstalledPieceRunsFromAnotherFolder) {
    expectWindowUntilEscape(prefix / "bin/fogline", scratch);
}

// The capture, without a display, renders a frame with the installed data.
TEST_F(InstallEndToEnd, InstalledCaptureRendersFromAnotherFolder) {
    const fs::path frames = scratch / "frames";
    TestProcess::Options options;
    options.argv = {(prefix / "bin/fogline-capture").string(), "--frames", "1", "--png", frames.string(), "--quiet"};
    options.environment["DISPLAY"] = std::nullopt;
    options.workingDirectory = scratch;
    options.stdoutFile = scratch / "capture.log";
    options.stderrFile = options.stdoutFile;
    TestProcess capture(options);
    EXPECT_EQ(capture.waitExit(), 0) << readTextFile(options.stdoutFile);
    EXPECT_EQ(readTextFile(options.stdoutFile).find("[error]"), std::string::npos) << readTextFile(options.stdoutFile);
    EXPECT_TRUE(fs::is_regular_file(frames / "frame_000000.png"));
}

#ifdef FOGLINE_PACKAGE
// The framework as others get it: the headers a piece uses under one prefix
// and nothing else, the libraries, the CMake package and the pkg-config
// file, the guide and the examples, all found through the moved tree; a
// program built with nothing but pkg-config's flags renders.
TEST_F(InstallEndToEnd, TreeHoldsTheFrameworkPackage) {
    for (const char* file :
         {"include/fogline/ofxFXObject.h", "include/fogline/ofxMusicInput.h", "include/fogline/ofxRunPiece.h",
          "include/fogline/ofFbo.h", "include/fogline/ofImage.h", "include/fogline/ofGLConstants.h",
          "include/fogline/ofAppRunner.h", "LIB/libfogline_fx.a", "LIB/libfogline_platform.a", "LIB/libfogline_run.a",
          "LIB/libfogline_capture.a", "LIB/cmake/Fogline/FoglineConfig.cmake",
          "LIB/cmake/Fogline/FoglineConfigVersion.cmake", "LIB/pkgconfig/fogline.pc", "share/doc/fogline/framework.md",
          "share/doc/fogline/examples/CMakeLists.txt", "share/doc/fogline/examples/rings.cpp",
          "share/doc/fogline/examples/trails.cpp"}) {
        std::string path = file;
        if (path.rfind("LIB/", 0) == 0) path.replace(0, 3, FOGLINE_INSTALL_LIBDIR);
        EXPECT_TRUE(fs::is_regular_file(prefix / path)) << path;
    }
    // The backends' and the tools' insides are not a piece's to include.
    for (const char* internal : {"ofWebPage.h", "ofAppRunnerBackend.h", "ofGLRecordDetail.h", "ofGLBackend.h",
                                 "ofGLFW.h", "ofGL.h", "ofEGLContext.h", "ofGLStateRecord.h", "ofFrameStep.h",
                                 "ProgramTrial.h", "LiveSession.h", "ShaderFolder.h", "CaptureRunner.h"}) {
        EXPECT_FALSE(fs::exists(prefix / "include/fogline" / internal)) << internal;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(prefix / "include"), fs::directory_iterator()), 1)
        << "one prefix for every header";
    // Each installed header includes only the standard library and the
    // installed headers beside it: no GL, GLFW, EGL, OpenAL or libpng
    // header is reached from one.
    std::string everyHeader;
    for (const auto& entry : fs::directory_iterator(prefix / "include/fogline")) {
        const std::string name = entry.path().filename().string();
        everyHeader += "#include <fogline/" + name + ">\n";
        std::istringstream text(readTextFile(entry.path()));
        for (std::string line; std::getline(text, line);) {
            if (line.rfind("#include", 0) != 0) continue;
            SCOPED_TRACE(name + ": " + line);
            const auto quote = line.find('"');
            if (quote != std::string::npos) {
                const std::string included = line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
                EXPECT_TRUE(fs::is_regular_file(prefix / "include/fogline" / included));
            } else {
                EXPECT_EQ(line.find('/'), std::string::npos) << "a header outside the standard library";
                EXPECT_EQ(line.find(".h>"), std::string::npos) << "a header outside the standard library";
            }
        }
    }

    auto pkgConfig = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {PKG_CONFIG_EXECUTABLE};
        argv.insert(argv.end(), args.begin(), args.end());
        const TestProcess::Environment path = {{"PKG_CONFIG_PATH", (prefix / FOGLINE_INSTALL_LIBDIR / "pkgconfig").string()}};
        EXPECT_EQ(run(argv, "pkg-config.txt", path), "");
        return readTextFile(scratch / "pkg-config.txt");
    };
    EXPECT_EQ(pkgConfig({"--modversion", "fogline"}), FOGLINE_VERSION "\n");
    const std::string cflags = pkgConfig({"--cflags", "fogline"});
    const std::string flags = cflags + " " + pkgConfig({"--libs", "fogline"});
    // The moved tree's folders, however pkg-config spells them.
    auto names = [&](const std::string& option, const fs::path& folder) {
        std::istringstream words(flags);
        for (std::string word; words >> word;) {
            std::error_code ec;
            if (word.rfind(option, 0) == 0 && fs::equivalent(word.substr(option.size()), folder, ec)) return true;
        }
        return false;
    };
    EXPECT_TRUE(names("-I", prefix / "include")) << flags;
    EXPECT_TRUE(names("-L", prefix / FOGLINE_INSTALL_LIBDIR)) << flags;
    // Only what the public headers need: the standard, and their folder.
    std::istringstream cwords(cflags);
    std::vector<std::string> words;
    for (std::string word; cwords >> word;) words.push_back(word);
    EXPECT_EQ(words.size(), 2u) << cflags;
    EXPECT_NE(std::find(words.begin(), words.end(), "-std=c++20"), words.end()) << cflags;

    // Those flags alone build, on the system's g++, every public header in
    // one unit, and an example that renders.
    std::ofstream(scratch / "every-header.cpp") << everyHeader << "int main() { return 0; }\n";
    for (const auto& [source, program] :
         {std::pair{(scratch / "every-header.cpp").string(), scratch / "every-header"},
          std::pair{std::string(FOGLINE_SOURCE_DIR "/examples/rings.cpp"), scratch / "rings"}}) {
        SCOPED_TRACE(source);
        std::vector<std::string> compile = {CMAKE_CXX_COMPILER, source, "-o", program.string()};
        std::istringstream words(flags);
        for (std::string word; words >> word;) compile.push_back(word);
        ASSERT_EQ(run(compile, "compile.log"), "");
    }
    EXPECT_EQ(run({(scratch / "rings").string(), "--capture", "--frames", "1", "--size", "32x18", "--png",
                   (scratch / "frames").string()},
                  "render.log"),
              "");
    EXPECT_TRUE(fs::is_regular_file(scratch / "frames/frame_000000.png"));
}

// An outside project: the installed examples configured in a fresh folder
// against the moved tree and built; each example renders a frame headless
// through its --capture entry point, and the frame shows something; each
// also runs in its window until Escape.
TEST_F(InstallEndToEnd, ExamplesBuildAgainstThePackageAndRun) {
    const fs::path build = scratch / "examples";
    ASSERT_EQ(run({CMAKE_COMMAND, "-S", (prefix / "share/doc/fogline/examples").string(), "-B", build.string(),
                   "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_PREFIX_PATH=" + prefix.string()},
                  "configure.log"),
              "");
    ASSERT_EQ(run({CMAKE_COMMAND, "--build", build.string(), "-j2"}, "build.log"), "");
    for (const char* example : {"rings", "glow", "music-bars", "trails", "tide"}) {
        SCOPED_TRACE(example);
        const fs::path frames = scratch / (std::string(example) + "-frames");
        EXPECT_EQ(run({(build / example).string(), "--capture", "--start", "2", "--frames", "1", "--size", "64x36",
                       "--png", frames.string(), "--quiet"},
                      std::string(example) + ".log"),
                  "");
        ofDecodedImage frame;
        std::string error;
        ASSERT_TRUE(ofDecodeImage((frames / "frame_000120.png").string(), frame, error)) << error;
        EXPECT_EQ(frame.width, 64);
        EXPECT_EQ(frame.height, 36);
        EXPECT_GT(*std::max_element(frame.pixels.begin(), frame.pixels.end()), 64) << "a black frame";
        expectWindowUntilEscape(build / example, scratch);
    }
}
#endif

}  // namespace
