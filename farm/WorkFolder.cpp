/*
 * Keeps a render's work folder: the manifest, the state, log and output of each segment, and the
 * locks that keep processes apart. Reads go through WorkFile, and the manifest and state files are
 * written by OutputPath::writeAtomically(). Changes to an existing manifest go through update(),
 * which loads, changes and saves it under manifest.lock, while render.lock is held by one render
 * for as long as it keeps what lockRender() returned. Finished segments are checked against the
 * plan and their recorded checksums by segmentMatches(), and removed by clearSegment().
 */
#include "WorkFolder.h"

#include "MediaCheck.h"
#include "OutputPath.h"
#include "PngFrameNames.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// 3: records say what rendered them and what their files are; the outputs
// this folder published are known by their checksums.
constexpr int manifestFormat = 3;
// Far more than a plan of the most segments and frames needs.
constexpr std::size_t manifestLimit = 256u << 20;
// In bytes: 65536, which WorkFile::read() names as 64 KB when a state file is larger.
constexpr std::size_t stateLimit = 64u << 10;
// How many checksums of one output are remembered: the one there and the
// ones a join that stopped was about to put there.
constexpr std::size_t publishedKept = 4;

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// flock(2) on a file of its own: held by the descriptor, released when the
// process dies however it dies.
bool lockExclusive(int fd, bool wait) {
    int r;
    // A signal can interrupt the wait, so EINTR tries again. On any other failure errno is left
    // for the caller, and lockRender() tells a held lock from a real error by it.
    while ((r = flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {}
    return r == 0;
}

// A name that is already gone counts as removed, so a cleanup that was cut short can simply run
// again. With AT_REMOVEDIR in flags the name must be an empty folder.
bool removeName(int folderFd, const std::string& name, int flags, const fs::path& path, std::string* error) {
    if (unlinkat(folderFd, name.c_str(), flags) == 0 || errno == ENOENT) return true;
    return fail(error, "cannot remove " + path.string() + ": " + std::strerror(errno));
}

// Keeps the newest checksums last and drops the oldest beyond publishedKept. Noting b in [a, b, c,
// d] gives [a, c, d, b], without a duplicate; noting e after that pushes a out and gives [c, d, b,
// e].
void remember(std::vector<std::string>& sums, const std::string& sum) {
    if (sum.empty()) return;
    sums.erase(std::remove(sums.begin(), sums.end(), sum), sums.end());
    sums.push_back(sum);
    if (sums.size() > publishedKept) sums.erase(sums.begin());
}

// Tells a missing key from a wrong one: absent gives an empty string, a value of another type
// gives nullopt, which load() treats as damage.
std::optional<std::string> stringAt(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A JSON list of strings, or absent (empty); nullopt for anything else.
std::optional<std::vector<std::string>> stringsAt(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::vector<std::string>();
    if (!it->is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const auto& e : *it) {
        if (!e.is_string()) return std::nullopt;
        list.push_back(e.get<std::string>());
    }
    return list;
}

} // namespace

// An empty sum is refused first, because joinedSha256 is itself empty when the manifest holds
// none, and the two would compare equal.
bool Manifest::ownsVideo(const std::string& sum) const {
    return !sum.empty() && (sum == joinedSha256 ||
                            std::find(publishedVideo.begin(), publishedVideo.end(), sum) != publishedVideo.end());
}

// The checksum must be known under this very name: the same bytes remembered for another frame do
// not count.
bool Manifest::ownsFrame(const std::string& name, const std::string& sum) const {
    const auto it = publishedFrames.find(name);
    return !sum.empty() && it != publishedFrames.end() &&
           std::find(it->second.begin(), it->second.end(), sum) != it->second.end();
}

void Manifest::notePublishedVideo(const std::string& sum) { remember(publishedVideo, sum); }

void Manifest::notePublishedFrame(const std::string& name, const std::string& sum) {
    // operator[] makes an empty list for a frame noted for the first time. An empty sum therefore
    // leaves a name with no checksums, which ownsFrame() does not accept.
    remember(publishedFrames[name], sum);
}

double secondsSinceEpoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string hostName() {
    char name[256] = {};
    // One byte less than the zeroed buffer, so the name stays terminated even if it is cut.
    if (gethostname(name, sizeof name - 1) != 0) return "unknown";
    return name;
}

// Inside the parentheses dir is the parameter, before them the member. The path is only stored
// here; create() makes the folder.
WorkFolder::WorkFolder(fs::path dir) : dir(std::move(dir)) {}

// Index 3 gives "segment-000003". The zeros make names sort in segment order up to 999999; a
// larger index gets more digits, and 32 bytes hold even a 20-digit one. The files and folders of a
// segment are all named from this.
std::string WorkFolder::segmentName(std::size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "segment-%06zu", index);
    return name;
}

fs::path WorkFolder::segmentFile(std::size_t index) const {
    return dir / (segmentName(index) + ".mp4");
}

// Shares the prefix "segment-NNNNNN.rendering" with renderingPngFolder(). removeTemporaries()
// finds leftovers by that prefix, so a change to either name must be made there too.
fs::path WorkFolder::renderingFile(std::size_t index) const {
    return dir / (segmentName(index) + ".rendering.mp4");
}

fs::path WorkFolder::pngFolder(std::size_t index) const {
    return dir / (segmentName(index) + "-frames");
}

fs::path WorkFolder::renderingPngFolder(std::size_t index) const {
    return dir / (segmentName(index) + ".rendering-frames");
}

fs::path WorkFolder::stateFile(std::size_t index) const {
    return dir / (segmentName(index) + ".state.json");
}

fs::path WorkFolder::logFile(std::size_t index) const {
    return dir / "logs" / (segmentName(index) + ".log");
}

// Works on the text of the paths alone and does not touch the disk, so no link is resolved before
// WorkFile walks the result.
fs::path WorkFolder::relative(const fs::path& file) const { return file.lexically_relative(dir); }

bool WorkFolder::exists() const {
    std::error_code ec;
    // symlink_status() looks at the name itself, so a link called manifest.json counts as existing
    // even when it leads nowhere. A look that fails counts as not existing.
    return fs::exists(fs::symlink_status(manifestFile(), ec));
}

// Guards a folder that somebody else filled: without a manifest, it is accepted only if it holds
// nothing but the two lock files and an empty logs folder. A path that is missing or is no folder
// passes here and is left to create(), and one with a manifest is left to load().
bool WorkFolder::adoptable(std::string* error) const {
    std::error_code ec;
    if (!fs::exists(dir, ec) || !fs::is_directory(dir, ec) || exists()) return true;
    auto folder = WorkFile::openFolder(dir, {}, nullptr);
    if (!folder) return true;  // create() says why
    // What a render that stopped before its manifest was written leaves.
    for (const auto& [name, kind] : folder->entries()) {
        if ((name == "render.lock" || name == "manifest.lock") && S_ISREG(kind)) continue;
        if (name == "logs" && S_ISDIR(kind)) {
            auto logs = WorkFile::openFolder(dir, "logs", nullptr);
            // A logs folder with anything in it, or one that cannot be opened, falls through to
            // the refusal below.
            if (logs && logs->entries().empty()) continue;
        }
        return fail(error, dir.string() + " holds files (" + name +
                               ") and no manifest.json: it is not a work folder "
                               "of fogline-farm, and nothing in it is touched; give --workdir a new or "
                               "empty folder");
    }
    return true;
}

bool WorkFolder::create(std::string* error) const {
    if (!OutputPath::prepareFolder(dir.string(), "work", error)) return false;
    auto folder = WorkFile::openFolder(dir, {}, error);
    if (!folder) return false;
    // Made relative to the open folder, so the path to it is not looked up again. EEXIST is
    // accepted here because the openFolder() below fails if the existing "logs" is a link or not a
    // folder.
    if (mkdirat(folder->fd(), "logs", 0755) != 0 && errno != EEXIST) {
        return fail(error, "cannot create " + (dir / "logs").string() + ": " + std::strerror(errno));
    }
    return WorkFile::openFolder(dir, "logs", error).has_value();
}

// Looks at the top level and at logs, not inside the frame folders; frameSums() and
// removeFrameFolder() open those without following links. The first link found, in name order,
// ends the check.
bool WorkFolder::refuseLinks(std::string* error) const {
    for (const fs::path& sub : {fs::path(), fs::path("logs")}) {
        auto folder = WorkFile::openFolder(dir, sub, error);
        if (!folder) return false;
        for (const auto& [name, kind] : folder->entries()) {
            if (S_ISLNK(kind)) {
                return fail(error, (dir / sub / name).lexically_normal().string() +
                                       " is a symbolic link: the farm follows no link in its work folder (remove it)");
            }
        }
    }
    return true;
}

// Returns the reason an output cannot be used, or an empty string when the work folder, the video
// and the PNG folder are all apart. Without this a publish or a cleanup could reach files that
// belong to the other.
std::string WorkFolder::overlapWith(const std::string& video, const std::string& png) const {
    auto resolved = [](const std::string& path) {
        std::error_code ec;
        fs::path absolute = fs::absolute(path, ec).lexically_normal();
        if (!absolute.has_filename()) absolute = absolute.parent_path();  // "frames/"
        // Resolves links in the part of the path that exists and keeps the rest as written, since
        // an output usually is not there yet. If that fails, the plain absolute path is compared.
        const fs::path real = fs::weakly_canonical(absolute, ec);
        return ec ? absolute : real;
    };
    // Whether inner is outer or lies below it.
    auto within = [](const fs::path& inner, const fs::path& outer) {
        // Compares name by name, not as text: "/w/farm/out.mp4" lies within "/w/farm", but
        // "/w/farm2" does not, though the string begins the same. Equal paths lie within each
        // other.
        auto i = inner.begin();
        for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
            if (i == inner.end() || *i != *o) return false;
        }
        return true;
    };
    const fs::path work = resolved(dir.string());
    struct Output {
        std::string option, given;
    };
    for (const Output& o : {Output{"--video", video}, Output{"--png", png}}) {
        if (o.given.empty()) continue;
        const fs::path p = resolved(o.given);
        const std::string named = o.option + " " + o.given;
        // Equality has to be tested first, because either of the two checks below would also be
        // true for it and give a less fitting message.
        if (within(p, work) && within(work, p)) return named + " is the work folder; give an output outside it";
        if (within(p, work)) {
            return named + " is inside the work folder " + dir.string() +
                   ", which is the farm's alone; give an output outside it";
        }
        if (within(work, p)) {
            return named + " holds the work folder " + dir.string() + "; give an output that does not hold it";
        }
    }
    if (!video.empty() && !png.empty()) {
        const fs::path v = resolved(video), p = resolved(png);
        // Also catches the two outputs being the same path, as within() is true for equal ones.
        if (within(v, p))
            return "--video " + video + " is inside the PNG folder " + png + "; give it a place of its own";
        if (within(p, v)) return "--png " + png + " is inside --video " + video + "; give it a place of its own";
    }
    return {};
}

// Reads the manifest and checks it field by field, since it may have been cut or edited. The
// format is checked before the other fields, as they mean what this code expects only in that
// format. Most text fields may be absent and then stay empty, but a value of the wrong type
// refuses the whole manifest; a half-filled one is not returned.
std::optional<Manifest> WorkFolder::load(std::string* error) const {
    auto text = WorkFile::read(dir, "manifest.json", manifestLimit, error);
    if (!text) return std::nullopt;
    auto damaged = [&](const std::string& why) -> std::optional<Manifest> {
        fail(error, manifestFile().string() + " is damaged: " + why);
        return std::nullopt;
    };
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
    // turns into an error.
    const json j = json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return damaged("it is not a JSON object");
    const auto format = j.find("format");
    if (format == j.end() || !format->is_number_integer() || format->get<std::int64_t>() != manifestFormat) {
        fail(error, manifestFile().string() + " is of another format (made by another version of fogline-farm)");
        return std::nullopt;
    }
    Manifest m;
    std::string why;
    const auto planJson = j.find("plan");
    if (planJson == j.end()) return damaged("it holds no plan");
    auto plan = SegmentPlan::fromJson(*planJson, &why);
    if (!plan) return damaged(why);
    m.plan = *plan;
    const auto count = static_cast<std::size_t>(m.plan.segmentCount());
    const auto done = j.find("done");
    if (done == j.end() || !done->is_object()) return damaged("its list of done segments is missing");
    for (const auto& [key, r] : done->items()) {
        // Digits only and at most seven of them, so std::stoul() below can neither throw nor
        // overflow. The message quotes at most 20 characters of a bad key.
        const bool number = !key.empty() && key.size() <= 7 && key.find_first_not_of("0123456789") == std::string::npos;
        if (!number) return damaged("'" + key.substr(0, 20) + "' is not a segment number");
        const std::size_t index = static_cast<std::size_t>(std::stoul(key));
        // A record beyond the plan's segments is skipped and not treated as damage. It is also
        // lost at the next save(), which writes only what was loaded.
        if (index >= count) continue;
        auto incomplete = [&] { return damaged("the record of segment " + key + " is incomplete"); };
        if (!r.is_object()) return incomplete();
        SegmentRecord record;
        // Pairs each JSON key with the field it fills. The pointers lead into record, so the table
        // must not outlive this pass of the loop.
        const std::pair<const char*, std::string*> strings[] = {{"sha256", &record.sha256},
                                                                {"frames_sha256", &record.framesSha256},
                                                                {"renderer", &record.renderer},
                                                                {"host", &record.host},
                                                                {"shaders_sha256", &record.shadersSha256},
                                                                {"piece_sha256", &record.pieceSha256},
                                                                {"codec", &record.codec},
                                                                {"pixel_format", &record.pixelFormat}};
        for (const auto& [name, field] : strings) {
            auto value = stringAt(r, name);
            if (!value) return incomplete();
            *field = *value;
        }
        const auto frames = r.find("frames");
        // Unlike the text fields, the frame count must be there. Whether it is the right one is
        // decided by segmentMatches(), which compares it with the plan.
        if (frames == r.end() || !frames->is_number_integer()) return incomplete();
        record.frames = frames->get<std::int64_t>();
        // Seconds are shown and summed into an estimate: a finite,
        // non-negative number of them, or none.
        const auto seconds = r.find("seconds");
        if (seconds != r.end()) {
            if (!seconds->is_number() || !std::isfinite(seconds->get<double>()) || seconds->get<double>() < 0) {
                return damaged("the record of segment " + key + " has no sensible seconds");
            }
            record.seconds = seconds->get<double>();
        }
        for (const auto& [name, field] : {std::pair{"width", &record.width}, std::pair{"height", &record.height}}) {
            const auto it = r.find(name);
            if (it == r.end()) continue;
            // The upper bound is also what makes the cast to int below lossless. A missing width
            // or height keeps the record's default.
            if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 1000000) {
                return incomplete();
            }
            *field = static_cast<int>(it->get<std::int64_t>());
        }
        m.done[index] = record;
    }
    // The same scheme as for the records, for the manifest's own text fields: absent is empty,
    // another type is damage.
    const std::pair<const char*, std::string*> strings[] = {
        {"output", &m.output},      {"png_output", &m.pngOutput},   {"engine", &m.engine},
        {"array_job", &m.arrayJob}, {"join_job", &m.joinJob},       {"joined_sha256", &m.joinedSha256},
        {"render_id", &m.renderId}, {"join_render", &m.joinRender}, {"join_error", &m.joinError}};
    for (const auto& [key, field] : strings) {
        auto value = stringAt(j, key);
        if (!value) return damaged(std::string(key) + " is not a string");
        *field = *value;
    }
    for (const auto& [key, field] : {std::pair{"png_joined", &m.pngJoined}, std::pair{"overwrite", &m.overwrite}}) {
        const auto it = j.find(key);
        // An absent flag keeps the default it has in Manifest.
        if (it == j.end()) continue;
        if (!it->is_boolean()) return damaged(std::string(key) + " is not true or false");
        *field = it->get<bool>();
    }
    auto video = stringsAt(j, "published_video");
    if (!video) return damaged("published_video is not a list of checksums");
    m.publishedVideo = *video;
    if (const auto frames = j.find("published_frames"); frames != j.end()) {
        if (!frames->is_object()) return damaged("published_frames is not a table of checksums");
        for (const auto& [name, sums] : frames->items()) {
            auto list = stringsAt(*frames, name.c_str());
            // Each name must have the form of a frame's file name, so a key such as "../x" cannot
            // enter the table that ownsFrame() searches.
            if (!list || !PngFrameNames::isFrameName(name))
                return damaged("published_frames is not a table of checksums");
            m.publishedFrames[name] = *list;
        }
    }
    return m;
}

// Writes the keys that load() reads. A field added to one must be added to the other, or update()
// would drop it from the manifest the next time any process changes something.
bool WorkFolder::save(const Manifest& m, std::string* error) const {
    json done = json::object();
    for (const auto& [index, r] : m.done) {
        // JSON object keys are strings, so index 12 is written as "12" and turned back into a
        // number by load().
        done[std::to_string(index)] = {{"frames", r.frames},
                                       {"sha256", r.sha256},
                                       {"frames_sha256", r.framesSha256},
                                       {"renderer", r.renderer},
                                       {"host", r.host},
                                       {"seconds", r.seconds},
                                       {"shaders_sha256", r.shadersSha256},
                                       {"piece_sha256", r.pieceSha256},
                                       {"width", r.width},
                                       {"height", r.height},
                                       {"codec", r.codec},
                                       {"pixel_format", r.pixelFormat}};
    }
    json j = {{"format", manifestFormat},
              {"plan", m.plan.toJson()},
              {"done", done},
              {"output", m.output},
              {"png_output", m.pngOutput},
              {"engine", m.engine},
              {"array_job", m.arrayJob},
              {"join_job", m.joinJob},
              {"joined_sha256", m.joinedSha256},
              {"png_joined", m.pngJoined},
              {"overwrite", m.overwrite},
              {"published_video", m.publishedVideo},
              {"published_frames", m.publishedFrames},
              {"render_id", m.renderId},
              {"join_render", m.joinRender},
              {"join_error", m.joinError}};
    // Written beside and renamed over: a link planted as manifest.json is
    // replaced, never written through.
    return OutputPath::writeAtomically(manifestFile().string(), j.dump(1) + "\n", error);
}

// Lets several processes change the manifest without losing each other's changes. It is loaded
// only once the lock is held, so change() sees what the last writer saved, and the lock goes when
// this function returns, after save(). change() must not call update() on the same folder: the
// second open of the lock file would wait for the first for ever.
bool WorkFolder::update(const std::function<void(Manifest&)>& change, std::string* error) const {
    // A file of its own, because save() puts a new file in place of manifest.json: a lock on the
    // old one would not hold off a process that opens the new one.
    auto lock = WorkFile::open(dir, "manifest.lock", O_RDWR | O_CREAT, error);
    if (!lock) return false;
    if (!lockExclusive(lock->fd(), true)) {
        return fail(error, "cannot lock " + (dir / "manifest.lock").string() + ": " + std::strerror(errno));
    }
    auto m = load(error);
    if (!m) return false;
    change(*m);
    return save(*m, error);
}

// Returns the open lock file, and the lock lasts as long as the caller keeps it. It does not wait:
// if another render holds the lock, the error quotes the line that one wrote about itself.
std::optional<WorkFile> WorkFolder::lockRender(std::string* error) const {
    const fs::path file = renderLockFile();
    auto lock = WorkFile::open(dir, "render.lock", O_RDWR | O_CREAT, error);
    if (!lock) return std::nullopt;
    // The lock comes before any write to the file, so a refused process does not erase the
    // holder's line.
    if (!lockExclusive(lock->fd(), false)) {
        if (errno != EWOULDBLOCK) {
            fail(error, "cannot lock " + file.string() + ": " + std::strerror(errno));
            return std::nullopt;
        }
        char text[256] = {};
        const ssize_t n = pread(lock->fd(), text, sizeof text - 1, 0);
        // A failed or empty read gives an empty holder. That happens when the other process has
        // emptied the file but not yet written its line, and is shown as "starting".
        std::string holder(text, n > 0 ? static_cast<std::size_t>(n) : 0);
        while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
        // The file is anyone's to write: only printable text of it is shown.
        for (char& c : holder) {
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
        }
        fail(error, "another render holds the work folder " + dir.string() + " (" +
                        (holder.empty() ? std::string("starting") : holder) + "); wait for it or stop it");
        return std::nullopt;
    }
    // Who holds it, for the refusal of the next one.
    const std::string holder = "fogline-farm process " + std::to_string(getpid()) + " on " + hostName() + "\n";
    // Emptied first, since a shorter line written over a longer one would leave the old end
    // behind. If either step fails, returning destroys lock and so releases it.
    if (ftruncate(lock->fd(), 0) != 0 ||
        pwrite(lock->fd(), holder.data(), holder.size(), 0) != static_cast<ssize_t>(holder.size())) {
        fail(error, "cannot write " + file.string() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    return lock;
}

// Reads what saveState() wrote. There are three ways to get nullopt: no file, which leaves *error
// alone; a file that cannot be read, which sets it; and content that does not parse or fit, which
// again leaves it alone.
std::optional<SegmentState> WorkFolder::loadState(std::size_t index, std::string* error) const {
    bool absent = false;
    std::string why;
    auto text = WorkFile::read(dir, relative(stateFile(index)), stateLimit, &why, &absent);
    if (!text) {
        if (!absent) fail(error, why);
        return std::nullopt;
    }
    // A failed parse is not checked here: at() on the discarded value throws, and the catch below
    // deals with it.
    const json j = json::parse(*text, nullptr, false);
    try {
        SegmentState s;
        // The one field that must be present. The others fall back to empty or zero when missing,
        // but a value of the wrong type throws.
        s.state = j.at("state").get<std::string>();
        s.host = j.value("host", "");
        s.pid = j.value("pid", 0L);
        s.capturePid = j.value("capture_pid", 0L);
        s.framesDone = j.value("frames_done", std::int64_t{0});
        s.started = j.value("started", 0.0);
        s.updated = j.value("updated", 0.0);
        s.reason = j.value("reason", "");
        return s;
    } catch (const std::exception&) {
        // A file of the farm's own, cut or garbled: no state, and the next
        // task of the segment writes it anew.
        return std::nullopt;
    }
}

bool WorkFolder::saveState(std::size_t index, const SegmentState& s) const {
    json j = {{"state", s.state},           {"host", s.host},       {"pid", s.pid}, {"capture_pid", s.capturePid},
              {"frames_done", s.framesDone}, {"started", s.started}, {"updated", s.updated},
              {"reason", s.reason}};
    // No reason is passed on, so the caller learns only whether it was written.
    return OutputPath::writeAtomically(stateFile(index).string(), j.dump() + "\n", nullptr);
}

// Opens a segment's log for appending and keeps one older log at most: once the file is larger
// than logLimit, "segment-000003.log" becomes "segment-000003.log.1", replacing an earlier one,
// and a new log begins.
std::optional<WorkFile> WorkFolder::openLog(std::size_t index, std::string* error) const {
    auto logs = WorkFile::openFolder(dir, "logs", error);
    if (!logs) return std::nullopt;
    const std::string name = logFile(index).filename().string();
    struct stat st {};
    if (fstatat(logs->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_size > logLimit) {
        // renameat() moves the name itself, whatever it is.
        renameat(logs->fd(), name.c_str(), logs->fd(), (name + ".1").c_str());
    }
    return WorkFile::open(dir, relative(logFile(index)), O_WRONLY | O_CREAT | O_APPEND, error);
}

// file must lie in the work folder, as its path relative to dir is what gets opened. The checksum
// is taken from that descriptor; the path passed along is there for messages.
std::optional<std::string> WorkFolder::sha256(const fs::path& file, std::string* error) const {
    auto opened = WorkFile::open(dir, relative(file), O_RDONLY, error);
    if (!opened) return std::nullopt;
    return MediaCheck::sha256(opened->fd(), file.string(), error);
}

// Gives name and checksum for the frames first to first + count - 1, in that order: first 120 and
// count 30 means 120 to 149. One missing or unreadable frame fails the whole call. Other files in
// the folder are not noticed.
std::optional<std::vector<std::pair<std::string, std::string>>> WorkFolder::frameSums(const fs::path& folder,
                                                                                      std::int64_t first,
                                                                                      std::int64_t count,
                                                                                      std::string* error) const {
    auto opened = WorkFile::openFolder(dir, relative(folder), error);
    if (!opened) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> sums;
    for (std::int64_t k = first; k < first + count; ++k) {
        const std::string name = PngFrameNames::fileName(k);
        // From the folder's descriptor: nothing between it and the frame
        // can be swapped for a link.
        auto frame = WorkFile::openAt(*opened, name, O_RDONLY, folder / name, error);
        if (!frame) return std::nullopt;
        auto sum = MediaCheck::sha256(frame->fd(), (folder / name).string(), error);
        if (!sum) return std::nullopt;
        sums.emplace_back(name, *sum);
    }
    return sums;
}

// Tells whether a finished segment can be kept. The recorded frame count and the shader and piece
// checksums are compared first, as that costs nothing, and only then are the files read and
// hashed. A file that cannot be read counts as a mismatch, without a reason. sums is filled only
// when the plan has PNG frames and they match, which saves the caller hashing them again.
bool WorkFolder::segmentMatches(const SegmentPlan& plan, std::size_t index, const SegmentRecord& record,
                                std::vector<std::pair<std::string, std::string>>* sums) const {
    const auto segments = plan.segments();
    if (index >= segments.size() || record.frames != segments[index].frames) return false;
    if (record.shadersSha256 != plan.shadersSha256 || record.pieceSha256 != plan.pieceSha256) return false;
    if (plan.video) {
        auto sum = sha256(segmentFile(index), nullptr);
        if (!sum || *sum != record.sha256) return false;
    }
    if (plan.png) {
        auto frames = frameSums(pngFolder(index), segments[index].first, segments[index].frames, nullptr);
        if (!frames || MediaCheck::framesSha256(*frames) != record.framesSha256) return false;
        if (sums) *sums = std::move(*frames);
    }
    return true;
}

// Removes a folder of frames but spares whatever does not look like one. The frames go even when
// something foreign is found; the folder then stays, and the error names the first foreign entry.
bool WorkFolder::removeFrameFolder(const std::string& name, std::string* error) const {
    auto root = WorkFile::openFolder(dir, {}, error);
    if (!root) return false;
    struct stat st {};
    if (fstatat(root->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    // A link or plain file under this name is itself removed, and what a link leads to is not
    // touched.
    if (!S_ISDIR(st.st_mode)) return removeName(root->fd(), name, 0, dir / name, error);
    auto folder = WorkFile::openFolder(dir, name, error);
    if (!folder) return false;
    std::string foreign;
    for (const auto& [entry, kind] : folder->entries()) {
        // Frames and the temporary files a capture writes them through.
        const bool frame = entry.rfind("frame_", 0) == 0 && entry.size() > 4 &&
                           entry.compare(entry.size() - 4, 4, ".png") == 0 && !S_ISDIR(kind);
        if (!frame) {
            if (foreign.empty()) foreign = entry;
            // Goes on rather than stopping, so that one foreign file does not keep all the frames
            // on the disk.
            continue;
        }
        if (!removeName(folder->fd(), entry, 0, dir / name / entry, error)) return false;
    }
    if (!foreign.empty()) {
        return fail(error, (dir / name).string() + " holds " + foreign +
                               ", which the farm did not make: move it out of the work folder");
    }
    // Works only on an empty folder, so a file that arrived after the listing makes this fail and
    // is not deleted.
    return removeName(root->fd(), name, AT_REMOVEDIR, dir / name, error);
}

// Takes away all that a segment left except its log, so it can be rendered afresh. The steps stop
// at the first failure, and as names already gone count as removed, calling it again carries on
// from there.
bool WorkFolder::clearSegment(std::size_t index, std::string* error) const {
    auto root = WorkFile::openFolder(dir, {}, error);
    if (!root) return false;
    const std::string name = segmentName(index);
    return removeName(root->fd(), name + ".mp4", 0, segmentFile(index), error) &&
           removeFrameFolder(name + "-frames", error) &&
           removeName(root->fd(), name + ".state.json", 0, stateFile(index), error) && removeTemporaries(index, error);
}

bool WorkFolder::removeTemporaries(std::size_t index, std::string* error) const {
    auto root = WorkFile::openFolder(dir, {}, error);
    if (!root) return false;
    // The capture's file and PNG folder, and the temporary files a killed
    // capture left beside them ("segment-000003.rendering.partial-Ab12Cd.mp4").
    const std::string prefix = segmentName(index) + ".rendering";
    for (const auto& [name, kind] : root->entries()) {
        // For segment 3 this takes "segment-000003.rendering.mp4" and
        // "segment-000003.rendering-frames", but leaves the finished "segment-000003.mp4" and
        // "segment-000003-frames", which lack the ".rendering" part.
        if (name.rfind(prefix, 0) != 0) continue;
        const bool removed =
            S_ISDIR(kind) ? removeFrameFolder(name, error) : removeName(root->fd(), name, 0, dir / name, error);
        if (!removed) return false;
    }
    return true;
}
