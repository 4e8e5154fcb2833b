/*
 * Collects a run's outputs in one list and compares them pair by pair, refusing at the first
 * collision. The add methods only append; the disk is not looked at until checkDistinct turns each
 * entry into a Place, by stat for paths and by fstat for descriptors. A pair is then tested twice:
 * for being one and the same place, and for a plain file named like a frame inside a frame folder.
 * The answer holds for the disk as it is during the call.
 */
#include "OutputSet.h"

#include "PngFrameNames.h"

#include <filesystem>
#include <optional>
#include <tuple>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Where a path leads: the object itself when it exists, else the folder it
// would be made in and its name there. Folders are told by device and
// inode, so spelling does not matter; a path whose folder is missing too
// is compared by its absolute, normalised form.
struct Place {
    std::optional<std::pair<dev_t, ino_t>> object;
    std::optional<std::pair<dev_t, ino_t>> folder;
    std::string name;
    std::string lexical;
};

// stat follows symbolic links, so a link gives the identity of what it leads to; a dangling link
// gives nullopt, like a missing path.
std::optional<std::pair<dev_t, ino_t>> identity(const fs::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

Place placeOf(const std::string& path) {
    // With its slash kept, "out/" would have an empty filename() and be its own parent. The root
    // "/" stays as it is.
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    Place place;
    place.object = identity(trimmed);
    const fs::path p(trimmed);
    // A bare "v.mp4" has an empty parent, which stat would not find.
    const fs::path parent = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    place.folder = identity(parent);
    place.name = p.filename().string();
    std::error_code ec;
    place.lexical = fs::weakly_canonical(fs::absolute(p, ec), ec).lexically_normal().string();
    // Links could not be resolved, so the path is normalised as text alone.
    if (ec) place.lexical = fs::absolute(p).lexically_normal().string();
    return place;
}

bool samePlace(const Place& a, const Place& b) {
    // An existing object never equals a missing one, so one identity is enough to decide here.
    if (a.object || b.object) return a.object && b.object && *a.object == *b.object;
    // Neither exists yet: "v.mp4" and "./v.mp4" share the folder's inode and the name, so they are
    // one.
    if (a.folder && b.folder) return *a.folder == *b.folder && a.name == b.name;
    return a.lexical == b.lexical;
}

// Whether a file's place is inside the folder's.
bool inFolder(const Place& file, const Place& folder) {
    // Only the file's direct parent counts; a file in a subfolder does not match.
    if (folder.object && file.folder) return *folder.object == *file.folder;
    return fs::path(file.lexical).parent_path() == fs::path(folder.lexical);
}

}  // namespace

void OutputSet::addFile(const std::string& role, const std::string& path) {
    outputs.push_back({role, path, Kind::File});
}

void OutputSet::addFolder(const std::string& role, const std::string& path) {
    outputs.push_back({role, path, Kind::Folder});
}

void OutputSet::addFrameFolder(const std::string& role, const std::string& path) {
    outputs.push_back({role, path, Kind::FrameFolder});
}

void OutputSet::addDescriptor(const std::string& role, int fd) {
    outputs.push_back({role, std::to_string(fd), Kind::Descriptor, fd});
}

bool OutputSet::checkDistinct(std::string* error) const {
    std::vector<Place> places;
    for (const Output& o : outputs) {
        if (o.kind != Kind::Descriptor) {
            places.push_back(placeOf(o.path));
            continue;
        }
        Place place;
        struct stat st {};
        if (fstat(o.fd, &st) == 0) place.object = std::pair{st.st_dev, st.st_ino};
        // When fstat fails this text is all there is to compare, and it cannot equal an absolute
        // path.
        place.lexical = "descriptor " + o.path;
        places.push_back(place);
    }
    auto refuse = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            const Output& a = outputs[i];
            const Output& b = outputs[j];
            // Two descriptors may well be one terminal or one pipe.
            if (a.kind == Kind::Descriptor && b.kind == Kind::Descriptor) continue;
            if (samePlace(places[i], places[j])) {
                return refuse(a.role + " " + a.path + " and " + b.role + " " + b.path +
                              " are the same; give each output a path of its own");
            }
            // Tried both ways round, as either of the two may be the file; fi and fo index places
            // accordingly.
            for (const auto& [file, folder, fi, fo] : {std::tuple{&a, &b, i, j}, std::tuple{&b, &a, j, i}}) {
                if (file->kind != Kind::File || folder->kind != Kind::FrameFolder) continue;
                if (PngFrameNames::isFrameName(places[fi].name) && inFolder(places[fi], places[fo])) {
                    return refuse(file->role + " " + file->path + " is named as a frame of " + folder->role + " " +
                                  folder->path + "; give it another name or folder");
                }
            }
        }
    }
    return true;
}
