#include "MediaCheck.h"

#include "ChildProcess.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace MediaCheck {
namespace {

// Decoding a long segment at full size takes a while on a slow node.
constexpr std::chrono::minutes probeTimeout{10};

std::optional<std::string> ffprobe(const std::vector<std::string>& args, const fs::path& file, std::string* error) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(ffmpegFileArgument(file));
    std::string why;
    ProgramResult r = runProgram(argv, probeTimeout, &why);
    if (!r.ok()) {
        if (error) *error = "ffprobe cannot read " + file.string() + ": " + (why.empty() ? r.lastLine() : why);
        return std::nullopt;
    }
    return r.output;
}

} // namespace

std::string ffmpegFileArgument(const fs::path& file) {
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec);
    return "file:" + (ec ? file.string() : absolute.string());
}

std::optional<VideoFacts> probeVideo(const fs::path& file, std::string* error) {
    auto text = ffprobe({"-count_frames", "-show_entries", "stream=codec_type,nb_read_frames,width,height", "-of",
                         "compact=p=0:nk=0"},
                        file, error);
    if (!text) return std::nullopt;
    VideoFacts facts;
    bool video = false;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        std::map<std::string, std::string> fields;
        std::istringstream parts(line);
        for (std::string part; std::getline(parts, part, '|');) {
            const auto eq = part.find('=');
            if (eq == std::string::npos) {
                // Anything but key=value is ffprobe complaining.
                if (error) *error = "ffprobe reports on " + file.string() + ": " + line;
                return std::nullopt;
            }
            fields[part.substr(0, eq)] = part.substr(eq + 1);
        }
        if (fields["codec_type"] == "audio") facts.audio = true;
        if (fields["codec_type"] == "video" && !video) {
            video = true;
            try {
                facts.frames = std::stoll(fields["nb_read_frames"]);
                facts.width = std::stoi(fields["width"]);
                facts.height = std::stoi(fields["height"]);
            } catch (const std::exception&) {
                if (error) *error = "ffprobe gives no frame count for " + file.string();
                return std::nullopt;
            }
        }
    }
    if (!video) {
        if (error) *error = file.string() + " has no video stream";
        return std::nullopt;
    }
    return facts;
}

std::optional<std::string> sha256(const fs::path& file, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read " + file.string();
        return std::nullopt;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        if (error) *error = "no SHA-256 from libcrypto";
        return std::nullopt;
    }
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0) EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        if (error) *error = "cannot read " + file.string();
        return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

std::optional<int> sampleRate(const fs::path& file, std::string* error) {
    auto text = ffprobe({"-select_streams", "a:0", "-show_entries", "stream=sample_rate", "-of", "csv=p=0"}, file,
                        error);
    if (!text) return std::nullopt;
    try {
        const int rate = std::stoi(*text);
        if (rate > 0) return rate;
    } catch (const std::exception&) {
    }
    if (error) *error = "no audio sample rate in " + file.string();
    return std::nullopt;
}

} // namespace MediaCheck
