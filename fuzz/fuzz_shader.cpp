// Shader files and their includes. An input is up to five files separated by
// lines "----": "main.frag", then "a.glsl" to "d.glsl", which the first may
// include, and which may include each other.
#include "ofShader.h"
#include "ofShaderText.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

fs::path folder() {
    std::string pattern = (fs::temp_directory_path() / "fogline-fuzz-shader-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path dir = folder();
    static const char* const names[] = {"main.frag", "a.glsl", "b.glsl", "c.glsl", "d.glsl"};
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (const char* name : names) {
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        const auto cut = rest.find("\n----\n");
        out << rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 6);
    }
    bool readable = false;
    std::string error;
    const auto text = ofLoadShaderText((dir / "main.frag").string(), readable, error);
    if (text.has_value() == !error.empty() && !text) std::abort();  // a refusal always says why
    return 0;
}
