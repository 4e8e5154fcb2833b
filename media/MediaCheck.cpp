/*
 * Reduces files, runs of numbered frames and whole folders to lowercase hex SHA-256 strings
 * through libcrypto. Each digest takes the same path: newContext, updates, hexDigest. A sum over
 * several files has two levels: each file is hashed alone, then the lines "name sum" are hashed,
 * so a renamed file changes the result just as changed bytes do.
 */
#include "MediaCheck.h"

#include "PngFrameNames.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace MediaCheck {

namespace {

using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Null when libcrypto gives no context or refuses SHA-256, so callers test the result before the
// first update. The deleter is part of the type, which frees the context on a caller's early
// returns too.
Context newContext(std::string* error) {
    Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        if (error) *error = "no SHA-256 from libcrypto";
        context.reset();
    }
    return context;
}

// Finalises the context, which takes no more updates afterwards. SHA-256 gives 32 bytes, so 64
// characters; "%02x" keeps leading zeros (byte 10 becomes "0a").
std::string hexDigest(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

} // namespace

std::optional<std::string> sha256(const fs::path& file, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read " + file.string();
        return std::nullopt;
    }
    Context context = newContext(error);
    if (!context) return std::nullopt;
    std::vector<char> buffer(1 << 20);
    // The last read usually comes up short: it ends the stream but still delivers gcount() bytes,
    // which must be hashed. A file of 1.5 MiB takes two rounds, of 1048576 and 524288 bytes.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0) EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets failbit as well, so only badbit tells a read error from a normal end.
    if (in.bad()) {
        if (error) *error = "cannot read " + file.string();
        return std::nullopt;
    }
    return hexDigest(context.get());
}

std::optional<std::string> framesSha256(const fs::path& folder, std::int64_t first, std::int64_t count,
                                        std::string* error) {
    std::vector<std::pair<std::string, std::string>> sums;
    for (std::int64_t k = 0; k < count; ++k) {
        const std::string name = PngFrameNames::fileName(first + k);
        auto sum = sha256(folder / name, error);
        if (!sum) return std::nullopt;
        sums.emplace_back(name, *sum);
    }
    return framesSha256(sums);
}

std::optional<std::string> folderSha256(const fs::path& folder, std::string* error) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec)) names.push_back(it->path().filename().string());
    }
    if (ec) {
        if (error) *error = "cannot read the folder " + folder.string() + ": " + ec.message();
        return std::nullopt;
    }
    // A directory is listed in no fixed order; sorting makes the sum repeatable. The order is by
    // bytes, so "10.png" comes before "9.png".
    std::sort(names.begin(), names.end());
    Context context = newContext(error);
    if (!context) return std::nullopt;
    for (const auto& name : names) {
        auto sum = sha256(folder / name, error);
        if (!sum) return std::nullopt;
        const std::string line = name + " " + *sum + "\n";
        EVP_DigestUpdate(context.get(), line.data(), line.size());
    }
    return hexDigest(context.get());
}

std::optional<std::string> sha256(int fd, const std::string& name, std::string* error) {
    Context context = newContext(error);
    if (!context) return std::nullopt;
    std::vector<char> buffer(1 << 20);
    // pread takes its own offset, so the sum starts at byte 0 wherever the descriptor stands, and
    // leaves its position alone. An interrupted read is repeated at the same offset.
    for (off_t offset = 0;;) {
        const ssize_t n = pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (error) *error = "cannot read " + name + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n));
        offset += n;
    }
    return hexDigest(context.get());
}

// Hashes the lines in the order given, without sorting.
std::string framesSha256(const std::vector<std::pair<std::string, std::string>>& namesAndSums) {
    Context context = newContext(nullptr);
    if (!context) return {};
    for (const auto& [name, sum] : namesAndSums) {
        const std::string line = name + " " + sum + "\n";
        EVP_DigestUpdate(context.get(), line.data(), line.size());
    }
    return hexDigest(context.get());
}

} // namespace MediaCheck
