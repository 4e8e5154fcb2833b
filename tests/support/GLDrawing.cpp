/*
 * Draws quads, builds shaders and float framebuffers, and reads and compares pixels for tests,
 * with a scratch folder for their files. Failed checks are reported through gtest's non-fatal
 * macros, so a helper still returns a value and the test goes on. The drawing helpers need a
 * current GL context.
 */
#include "GLDrawing.h"
#include "ofGLConstants.h"
#include "ofGraphics.h"
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

void drawTestQuad(float x0, float y0, float x1, float y1) {
    ofBeginQuads();
    ofVertex3f(x0, y0, 0);
    ofVertex3f(x1, y0, 0);
    ofVertex3f(x1, y1, 0);
    ofVertex3f(x0, y1, 0);
    ofEnd();
}

ofShader makeFragmentProgram(const std::string& text) {
    ofShader shader;
    EXPECT_TRUE(shader.setupShaderFromSource(GL_FRAGMENT_SHADER, text)) << text;
    EXPECT_TRUE(shader.linkProgram());
    return shader;
}

ofFbo makeFilledFbo(int width, int height, float r, float g, float b, float a) {
    ofFbo fbo;
    fbo.allocate(width, height, GL_RGBA32F);
    fbo.begin();
    ofClear(r, g, b, a);
    fbo.end();
    return fbo;
}

void expectRGBANear(const std::array<float, 4>& got, const std::array<float, 4>& want, float tolerance) {
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], tolerance) << "channel " << k;
}

std::array<float, 4> rgbaAt(const std::vector<float>& rgba, int width, int x, int y) {
    // Four floats a pixel, row after row: with width 4, pixel (1, 2) starts at (2 * 4 + 1) * 4 =
    // 36. x must be below width, or the index lands in another row.
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    if (i + 3 >= rgba.size()) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") outside a buffer of " << rgba.size() / 4 << " pixels";
        return {};
    }
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

TestDirectory::TestDirectory() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
    for (char& c : name)
        if (c == '/') c = '_';
    // The process id keeps test processes that run at the same time apart.
    root = std::filesystem::temp_directory_path() / ("fogline-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
}

TestDirectory::~TestDirectory() {
    // The error code overload reports a failed removal without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

std::string TestDirectory::write(const std::string& name, const std::string& contents) const {
    const auto file = root / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
    return file.string();
}
