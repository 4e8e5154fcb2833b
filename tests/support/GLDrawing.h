#pragma once
#include "ofFbo.h"
#include "ofShader.h"
#include <array>
#include <filesystem>
#include <string>
#include <vector>

// Small drawing and file helpers for tests on a real context.

// An untextured quad from (x0, y0) to (x1, y1) in the current drawing coordinates.
void drawTestQuad(float x0, float y0, float x1, float y1);

// A linked program with only a fragment stage; fails the test if it does not compile.
ofShader makeFragmentProgram(const std::string& text);

// A float framebuffer of the size, cleared to the colour (0..255 scale).
ofFbo makeFilledFbo(int width, int height, float r, float g, float b, float a);

// Channel-wise comparison with a tolerance.
void expectRGBANear(const std::array<float, 4>& got, const std::array<float, 4>& want, float tolerance = 1e-6f);

// Pixel (x, y) of a row-major RGBA float buffer of the given width.
std::array<float, 4> rgbaAt(const std::vector<float>& rgba, int width, int x, int y);

// A fresh directory under the system's temporary folder, removed when the
// object goes; named after the running test.
class TestDirectory {
public:
    TestDirectory();
    ~TestDirectory();
    TestDirectory(const TestDirectory&) = delete;
    TestDirectory& operator=(const TestDirectory&) = delete;

    const std::filesystem::path& path() const { return root; }
    // Writes the bytes to a file at the relative name (creating folders); returns its full path.
    std::string write(const std::string& name, const std::string& contents) const;

private:
    std::filesystem::path root;
};
