#include "WorkFolder.h"

#include "MediaCheck.h"
#include "OutputPath.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// 2: segments that join exactly (a key-frame interval), PNG segments.
constexpr int manifestFormat = 2;

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// flock(2) on a file of its own: held by the descriptor, released when the
// process dies however it dies.
class FolderLock {
public:
    explicit FolderLock(const fs::path& file) {
        fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FolderLock() {
        if (fd >= 0) close(fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return fd >= 0; }

private:
    int fd = -1;
};

} // namespace

double secondsSinceEpoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "unknown";
    return name;
}

WorkFolder::WorkFolder(fs::path dir) : dir(std::move(dir)) {}

std::string WorkFolder::segmentName(std::size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "segment-%06zu", index);
    return name;
}

fs::path WorkFolder::segmentFile(std::size_t index) const {
    return dir / (segmentName(index) + ".mp4");
}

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

bool WorkFolder::exists() const {
    std::error_code ec;
    return fs::exists(manifestFile(), ec);
}

bool WorkFolder::create(std::string* error) const {
    if (!OutputPath::prepareFolder(dir.string(), "work", error)) return false;
    std::error_code ec;
    fs::create_directories(dir / "logs", ec);
    if (ec || !fs::is_directory(dir / "logs")) {
        return fail(error, "cannot create " + (dir / "logs").string() + ": " +
                               (ec ? ec.message() : "it exists and is not a folder"));
    }
    return true;
}

std::optional<Manifest> WorkFolder::load(std::string* error) const {
    auto text = readFile(manifestFile());
    if (!text) {
        fail(error, "cannot read " + manifestFile().string() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    auto damaged = [&](const std::string& why) -> std::optional<Manifest> {
        fail(error, manifestFile().string() + " is damaged: " + why);
        return std::nullopt;
    };
    const json j = json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return damaged("it is not a JSON object");
    const auto format = j.find("format");
    if (format == j.end() || !format->is_number_integer() || format->get<std::int64_t>() != manifestFormat) {
        fail(error, manifestFile().string() + " is of another format");
        return std::nullopt;
    }
    Manifest m;
    std::string why;
    const auto planJson = j.find("plan");
    if (planJson == j.end()) return damaged("it holds no plan");
    auto plan = SegmentPlan::fromJson(*planJson, &why);
    if (!plan) return damaged(why);
    m.plan = *plan;
    auto stringField = [&](const json& object, const char* key) -> std::optional<std::string> {
        const auto it = object.find(key);
        if (it == object.end()) return std::string();
        if (!it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto count = static_cast<std::size_t>(m.plan.segmentCount());
    const auto done = j.find("done");
    if (done == j.end() || !done->is_object()) return damaged("its list of done segments is missing");
    for (const auto& [key, r] : done->items()) {
        const bool number = !key.empty() && key.size() <= 7 && key.find_first_not_of("0123456789") == std::string::npos;
        if (!number) return damaged("'" + key.substr(0, 20) + "' is not a segment number");
        const std::size_t index = static_cast<std::size_t>(std::stoul(key));
        if (index >= count) continue;
        const auto frames = r.is_object() ? r.find("frames") : r.end();
        const auto sha = r.is_object() ? stringField(r, "sha256") : std::nullopt;
        const auto framesSha = r.is_object() ? stringField(r, "frames_sha256") : std::nullopt;
        const auto renderer = r.is_object() ? stringField(r, "renderer") : std::nullopt;
        const auto host = r.is_object() ? stringField(r, "host") : std::nullopt;
        const auto seconds = r.is_object() ? r.find("seconds") : r.end();
        if (frames == r.end() || !frames->is_number_integer() || !sha || !framesSha || !renderer || !host ||
            (seconds != r.end() && !seconds->is_number())) {
            return damaged("the record of segment " + key + " is incomplete");
        }
        m.done[index] = {frames->get<std::int64_t>(), *sha, *framesSha, *renderer, *host,
                         seconds != r.end() ? seconds->get<double>() : 0.0};
    }
    const std::pair<const char*, std::string*> strings[] = {
        {"output", &m.output},          {"png_output", &m.pngOutput},
        {"engine", &m.engine},          {"array_job", &m.arrayJob},
        {"join_job", &m.joinJob},       {"joined_sha256", &m.joinedSha256},
        {"replaceable_sha256", &m.replaceableSha256}, {"render_id", &m.renderId}};
    for (const auto& [key, field] : strings) {
        auto value = stringField(j, key);
        if (!value) return damaged(std::string(key) + " is not a string");
        *field = *value;
    }
    for (const auto& [key, field] : {std::pair{"png_joined", &m.pngJoined}, std::pair{"overwrite", &m.overwrite}}) {
        const auto it = j.find(key);
        if (it == j.end()) continue;
        if (!it->is_boolean()) return damaged(std::string(key) + " is not true or false");
        *field = it->get<bool>();
    }
    return m;
}

bool WorkFolder::save(const Manifest& m, std::string* error) const {
    json done = json::object();
    for (const auto& [index, r] : m.done) {
        done[std::to_string(index)] = {{"frames", r.frames},  {"sha256", r.sha256},     {"frames_sha256", r.framesSha256},
                                       {"renderer", r.renderer}, {"host", r.host}, {"seconds", r.seconds}};
    }
    json j = {{"format", manifestFormat}, {"plan", m.plan.toJson()}, {"done", done},
              {"output", m.output},       {"png_output", m.pngOutput}, {"engine", m.engine},
              {"array_job", m.arrayJob},  {"join_job", m.joinJob},     {"joined_sha256", m.joinedSha256},
              {"png_joined", m.pngJoined}, {"overwrite", m.overwrite}, {"replaceable_sha256", m.replaceableSha256},
              {"render_id", m.renderId}};
    return OutputPath::writeAtomically(manifestFile().string(), j.dump(2) + "\n", error);
}

bool WorkFolder::update(const std::function<void(Manifest&)>& change, std::string* error) const {
    FolderLock lock(dir / "manifest.lock");
    if (!lock.held()) return fail(error, "cannot lock " + (dir / "manifest.lock").string() + ": " + std::strerror(errno));
    auto m = load(error);
    if (!m) return false;
    change(*m);
    return save(*m, error);
}

WorkFolder::RenderLock::~RenderLock() {
    if (fd >= 0) close(fd);
}

std::optional<WorkFolder::RenderLock> WorkFolder::lockRender(std::string* error) const {
    const fs::path file = renderLockFile();
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail(error, "cannot write into the work folder " + dir.string() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    int locked;
    while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        const int why = errno;
        close(fd);
        if (why != EWOULDBLOCK) {
            fail(error, "cannot lock " + file.string() + ": " + std::strerror(why));
            return std::nullopt;
        }
        std::string holder = readFile(file).value_or("");
        while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
        fail(error, "another render holds the work folder " + dir.string() + " (" +
                        (holder.empty() ? std::string("starting") : holder) + "); wait for it or stop it");
        return std::nullopt;
    }
    // Who holds it, for the refusal of the next one.
    const std::string holder = "fogline-farm process " + std::to_string(getpid()) + " on " + hostName() + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, holder.data(), holder.size(), 0) != static_cast<ssize_t>(holder.size())) {
        const std::string why = std::strerror(errno);
        close(fd);
        fail(error, "cannot write " + file.string() + ": " + why);
        return std::nullopt;
    }
    return RenderLock(fd);
}

std::optional<SegmentState> WorkFolder::loadState(std::size_t index) const {
    auto text = readFile(stateFile(index));
    if (!text) return std::nullopt;
    try {
        const json j = json::parse(*text);
        SegmentState s;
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
        return std::nullopt;
    }
}

bool WorkFolder::saveState(std::size_t index, const SegmentState& s) const {
    json j = {{"state", s.state},           {"host", s.host},       {"pid", s.pid}, {"capture_pid", s.capturePid},
              {"frames_done", s.framesDone}, {"started", s.started}, {"updated", s.updated},
              {"reason", s.reason}};
    return OutputPath::writeAtomically(stateFile(index).string(), j.dump() + "\n", nullptr);
}

bool WorkFolder::segmentMatches(const SegmentPlan& plan, std::size_t index, const SegmentRecord& record) const {
    const auto segments = plan.segments();
    if (index >= segments.size() || record.frames != segments[index].frames) return false;
    if (plan.video) {
        auto sum = MediaCheck::sha256(segmentFile(index), nullptr);
        if (!sum || *sum != record.sha256) return false;
    }
    if (plan.png) {
        auto sum = MediaCheck::framesSha256(pngFolder(index), segments[index].first, segments[index].frames, nullptr);
        if (!sum || *sum != record.framesSha256) return false;
    }
    return true;
}

void WorkFolder::clearSegment(std::size_t index) const {
    std::error_code ec;
    fs::remove(segmentFile(index), ec);
    fs::remove_all(pngFolder(index), ec);
    fs::remove(stateFile(index), ec);
    removeTemporaries(index);
}

void WorkFolder::removeTemporaries(std::size_t index) const {
    // The capture's file and PNG folder, and the temporary files a killed
    // capture left beside them ("segment-000003.rendering.partial-Ab12Cd.mp4").
    const std::string prefix = segmentName(index) + ".rendering";
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().rfind(prefix, 0) == 0) doomed.push_back(it->path());
    }
    for (const auto& path : doomed) fs::remove_all(path, ec);
}
