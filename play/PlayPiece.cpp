/*
 * Works out from a path what there is to play and refuses what does not fit with a one-line
 * message. find settles the folder first, then the passes present, then the manifest, then the
 * music; the order matters because readManifest checks its entries against the folder and passes
 * already found. Names in the manifest that stand for files go through fileInFolder, which keeps
 * them inside the folder. Results are built in local objects and handed over on success, so a
 * refusal leaves the caller's piece as it was.
 */
#include "PlayPiece.h"

#include "OptionValues.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool endsWith(const std::string& text, const std::string& end) {
    // A shorter text would put the start of the comparison before its first character.
    if (text.size() < end.size()) return false;
    return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Compares whole path components, not characters: /art/ab/x is not inside /art/a, because "ab" and
// "a" differ. Both paths should be canonical, since a ".." or a link would be compared by its
// name.
bool inside(const fs::path& file, const fs::path& root) {
    const auto [end, at] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    return end == root.end();
}

// At most limit bytes of a regular file; never waits on a FIFO or a device.
bool readBounded(const std::string& path, std::size_t limit, std::string& text, std::string* why) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before its type could
    // be checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string("cannot be read (") + std::strerror(errno) + ")";
        return false;
    }
    struct stat st {};
    // Asked of the open descriptor, not the path, so the file checked is the one read even if the
    // path is replaced meanwhile.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) {
        *why = "is not a file";
    } else if (static_cast<std::uintmax_t>(st.st_size) > limit) {
        *why = "holds " + std::to_string(st.st_size) + " bytes; it may hold at most " + std::to_string(limit);
        ok = false;
    }
    text.clear();
    char buffer[4096];
    // The size is checked again while reading, as the file may grow after fstat: with a limit of
    // 10, 8 bytes held and 4 more read make 12, which is refused. After a failure text may hold a
    // part of the file.
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any byte came; that is no error, so it tries again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = std::string("cannot be read (") + std::strerror(errno) + ")";
            ok = false;
        } else if (n == 0) {
            break;
        } else if (text.size() + static_cast<std::size_t>(n) > limit) {
            *why = "grew past " + std::to_string(limit) + " bytes while it was read";
            ok = false;
        } else {
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return ok;
}

// How deeply arrays and objects nest, strings skipped.
int nesting(const std::string& text) {
    // Works on the raw text, before any parsing: {"a": [1]} gives 2, and text without brackets 0.
    // Matching of brackets is left to the parser.
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is passed over, so \" does not end the string and
            // brackets behind it are still skipped.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

std::string passName(std::string key) {
    // "buffer-a.frag" has 13 characters and is cut to the 8 of "buffer-a"; a key without the
    // ending stays as it is.
    if (endsWith(key, ".frag")) key.resize(key.size() - 5);
    return key;
}

// A path as messages show it: as given, unless it could break the line.
std::string shownPath(const std::string& path) {
    // The cast keeps bytes of 0x80 and above, as in UTF-8 names, from counting as negative and so
    // as control characters.
    const bool plain = std::none_of(path.begin(), path.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    return plain ? path : cli::quoted(path);
}

}  // namespace

const std::vector<std::string>& PlayPiece::passNames() {
    // The order is the order in which passes run, and the shown pass has to stay last: find looks
    // for it at the end of the list.
    static const std::vector<std::string> names = {"buffer-a", "buffer-b", "buffer-c", "buffer-d", shownPass};
    return names;
}

std::size_t PlayPiece::indexOf(const std::string& pass) const {
    const auto found = std::find(passes.begin(), passes.end(), pass);
    return found == passes.end() ? npos : static_cast<std::size_t>(found - passes.begin());
}

bool PlayPiece::fileInFolder(const std::string& name, std::string* why) const {
    // Without slashes and dot names the name cannot step out of the folder by itself; a link still
    // could, which is checked further down.
    const bool plain =
        !name.empty() && name != "." && name != ".." && std::none_of(name.begin(), name.end(), [](char c) {
            return c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        });
    if (!plain) {
        *why = "is not a plain file name in the folder";
        return false;
    }
    std::error_code ec;
    const fs::path path = fs::path(folder) / name;
    // Follows links, so a link whose target is gone counts as missing.
    const auto status = fs::status(path, ec);
    if (!fs::exists(status)) {
        *why = "is missing";
        return false;
    }
    if (!fs::is_regular_file(status)) {
        *why = "is not a file";
        return false;
    }
    // Resolves links on both sides before comparing. A link to another place within the folder
    // passes, and one that leads out of it is refused.
    const fs::path real = fs::canonical(path, ec);
    if (ec || !inside(real, fs::canonical(folder, ec))) {
        *why = "leads outside the folder";
        return false;
    }
    return true;
}

// Needs folder and passes to be set. Either output may be null when the caller does not want it,
// but error may not.
bool PlayPiece::readManifest(Declared* declaredOut, std::string* musicOut, std::string* error) const {
    using nlohmann::json;
    const std::string name = manifestName;
    std::error_code ec;
    // Looks at the entry itself without following links: a play.json that is a broken link is then
    // refused below, not treated as absent. With no manifest at all the outputs are emptied and
    // the call succeeds.
    if (!fs::exists(fs::symlink_status(fs::path(folder) / name, ec))) {
        if (declaredOut) declaredOut->clear();
        if (musicOut) musicOut->clear();
        return true;
    }
    std::string text, why;
    if (!fileInFolder(name, &why) || !readBounded(pathOf(name), maxManifestBytes, text, &why)) {
        *error = name + ": " + why;
        return false;
    }
    if (const auto nul = text.find('\0'); nul != std::string::npos) {
        *error = name + ": not text (a NUL byte at offset " + std::to_string(nul) + ")";
        return false;
    }
    // Checked before json::parse, so the parser is not handed a deeply nested text.
    if (nesting(text) > maxManifestDepth) {
        *error = name + ": nested deeper than " + std::to_string(maxManifestDepth) + " levels";
        return false;
    }
    json root;
    try {
        root = json::parse(text);
    } catch (const json::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 3, ..."
        std::string message = e.what();
        if (const auto close = message.find("] "); message.rfind("[json.", 0) == 0 && close != std::string::npos) {
            message.erase(0, close + 2);
        }
        *error = name + ": " + message;
        return false;
    }
    if (!root.is_object()) {
        *error = name + ": not an object ({\"passes\": {...}, \"music\": \"...\"})";
        return false;
    }
    Declared declaredHere;
    std::string musicHere;
    for (const auto& [key, value] : root.items()) {
        if (key == "music") {
            if (!value.is_string()) {
                *error = name + ": \"music\" is not a file name";
                return false;
            }
            musicHere = value.get<std::string>();
            // An empty name is refused here too, so an empty music field afterwards means that the
            // manifest named none.
            if (!fileInFolder(musicHere, &why)) {
                *error = name + ": the music " + cli::quoted(musicHere) + " " + why;
                return false;
            }
        } else if (key == "passes") {
            if (!value.is_object()) {
                *error = name + ": \"passes\" is not an object of passes";
                return false;
            }
            for (const auto& [pass, inputs] : value.items()) {
                // A pass may be written as "image" or "image.frag"; both give the same stem and so
                // share one entry in declaredHere.
                const std::string stem = passName(pass);
                if (indexOf(stem) == npos) {
                    *error = name + ": no pass " + cli::quoted(pass) + " in the folder (no " +
                             cli::quoted(stem + ".frag") + ")";
                    return false;
                }
                if (!inputs.is_object()) {
                    *error = name + ": the inputs of " + stem + " are not an object of names";
                    return false;
                }
                auto& samplers = declaredHere[stem];
                for (const auto& [sampler, source] : inputs.items()) {
                    if (!source.is_string()) {
                        *error = name + ": " + stem + "'s " + cli::quoted(sampler) + " is not the name of an input";
                        return false;
                    }
                    // Kept as written; whether the source exists is not checked at this point.
                    samplers[sampler] = source.get<std::string>();
                }
            }
        } else {
            *error = name + ": unknown key " + cli::quoted(key) + " (it takes \"passes\" and \"music\")";
            return false;
        }
    }
    // Handed over after the whole manifest has passed, so a refused one leaves the caller's
    // earlier values alone.
    if (declaredOut) *declaredOut = std::move(declaredHere);
    if (musicOut) *musicOut = std::move(musicHere);
    return true;
}

bool PlayPiece::find(const std::string& path, PlayPiece& out, std::string* error) {
    if (path.empty()) {
        *error = "give a program file or a folder of passes";
        return false;
    }
    std::error_code ec;
    const auto status = fs::status(path, ec);
    const std::string shown = shownPath(path);
    if (!fs::exists(status)) {
        *error = shown + ": no such file or folder";
        return false;
    }
    // Made absolute so that the piece does not depend on the working directory staying the same,
    // and tidied so that "art/../wave.frag" has the right parent folder.
    const fs::path full = fs::absolute(path, ec).lexically_normal();
    PlayPiece piece;
    if (fs::is_regular_file(status)) {
        if (!endsWith(full.filename().string(), ".frag")) {
            *error = shown + ": a program file's name ends in .frag";
            return false;
        }
        piece.singleFile = true;
        piece.folder = full.parent_path().string();
        // A single file is a piece of one pass named by its stem, "wave" for wave.frag, so its
        // name need not be one of passNames.
        piece.passes = {full.stem().string()};
        out = std::move(piece);
        return true;
    }
    if (!fs::is_directory(status)) {
        *error = shown + ": not a file or a folder";
        return false;
    }
    // "dir/" names the folder itself.
    piece.folder = (full.has_filename() ? full : full.parent_path()).string();
    for (const auto& pass : passNames()) {
        // A broken link counts as a pass here instead of being left out silently.
        if (fs::exists(fs::symlink_status(fs::path(piece.folder) / fileOf(pass), ec))) piece.passes.push_back(pass);
    }
    // passNames ends with the shown pass, so looking at the last one found is enough to know
    // whether it is there.
    if (piece.passes.empty() || piece.passes.back() != shownPass) {
        *error = shown +
                 ": no image.frag, the pass shown on screen (a folder's passes are buffer-a.frag to "
                 "buffer-d.frag and image.frag; a program alone plays as fogline-play FILE.frag)";
        return false;
    }
    piece.hasCommon = fs::exists(fs::symlink_status(fs::path(piece.folder) / commonName, ec));
    if (!piece.readManifest(&piece.declared, &piece.music, error)) return false;
    // Music named in the manifest wins, and the folder is searched only without it.
    if (piece.music.empty()) {
        std::vector<std::string> sounds;
        for (fs::directory_iterator it(piece.folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string file = it->path().filename().string();
            std::string why;
            // A subfolder with such a name, or a link leading out of the folder, is passed over
            // without a message.
            if (endsWith(file, ".mp3") && piece.fileInFolder(file, &why)) sounds.push_back(file);
        }
        // Directory order is unspecified; sorting makes the message name the same two files each
        // time.
        std::sort(sounds.begin(), sounds.end());
        if (sounds.size() > 1) {
            *error = shown + ": " + std::to_string(sounds.size()) + " sound files (" + cli::quoted(sounds[0]) + ", " +
                     cli::quoted(sounds[1]) + (sounds.size() > 2 ? ", ..." : "") +
                     "); name the music in play.json: {\"music\": \"NAME.mp3\"}";
            return false;
        }
        // A folder without a sound file is fine, and music then stays empty.
        if (!sounds.empty()) piece.music = sounds.front();
    }
    out = std::move(piece);
    return true;
}
