/*
 * Saves each RGB frame as a numbered PNG, written under a temporary name and then published.
 */
#include "PngSequenceWriter.h"

#include "OutputPath.h"
#include "ofPngWriter.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

PngSequenceWriter::PngSequenceWriter(std::string directory, int width, int height, std::int64_t firstNumber)
    : directory(std::move(directory)), width(width), height(height), firstNumber(firstNumber) {}

bool PngSequenceWriter::write(const std::uint8_t* rgb, std::int64_t index, std::string* error) {
    // With firstNumber 120, index 3 goes into the file numbered 123.
    const std::string final = (fs::path(directory) / fileName(firstNumber + index)).string();
    const std::string temporary = OutputPath::createTemporary(final, error);
    if (temporary.empty()) return false;
    bool ok = ofSavePng(temporary, rgb, width, height, 3, error) &&
              OutputPath::publish(temporary, final, false, error);
    // Either step may have failed; the removal reports into its own ec, so *error keeps the first
    // cause.
    if (!ok) {
        std::error_code ec;
        fs::remove(temporary, ec);
    }
    return ok;
}

bool PngSequenceWriter::finish(bool, std::string*) {
    return true;
}
