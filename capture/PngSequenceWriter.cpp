#include "PngSequenceWriter.h"
#include "ofPngWriter.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

PngSequenceWriter::PngSequenceWriter(std::string directory, int width, int height, std::int64_t firstNumber)
    : directory(std::move(directory)), width(width), height(height), firstNumber(firstNumber) {}

std::string PngSequenceWriter::fileName(std::int64_t index) {
    char name[48];
    std::snprintf(name, sizeof name, "frame_%06lld.png", static_cast<long long>(index));
    return name;
}

bool PngSequenceWriter::write(const std::uint8_t* rgb, std::int64_t index, std::string* error) {
    const fs::path final = fs::path(directory) / fileName(firstNumber + index);
    fs::path temporary = final;
    temporary += ".partial";
    if (!ofSavePng(temporary.string(), rgb, width, height, 3, error)) {
        std::error_code ec;
        fs::remove(temporary, ec);
        return false;
    }
    std::error_code ec;
    fs::rename(temporary, final, ec);
    if (ec) {
        fs::remove(temporary, ec);
        if (error) *error = "cannot write " + final.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// Frames already written are whole pictures and stay.
bool PngSequenceWriter::finish(bool, std::string*) {
    return true;
}
