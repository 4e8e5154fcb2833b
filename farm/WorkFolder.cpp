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

bool writeFileAtomically(const fs::path& path, const std::string& text, std::string* error) {
    fs::path temporary = path;
    temporary += ".tmp-" + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(error, "cannot write " + temporary.string() + ": " + std::strerror(errno));
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string why = std::strerror(errno);
            close(fd);
            unlink(temporary.c_str());
            return fail(error, "cannot write " + temporary.string() + ": " + why);
        }
        written += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        unlink(temporary.c_str());
        return fail(error, "cannot write " + temporary.string() + ": " + std::strerror(errno));
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        unlink(temporary.c_str());
        return fail(error, "cannot write " + path.string() + ": " + why);
    }
    return true;
}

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
        fail(error, "cannot read " + manifestFile().string());
        return std::nullopt;
    }
    try {
        const json j = json::parse(*text);
        if (j.at("format").get<int>() != manifestFormat) {
            fail(error, manifestFile().string() + " is of another format");
            return std::nullopt;
        }
        Manifest m;
        std::string why;
        auto plan = SegmentPlan::fromJson(j.at("plan"), &why);
        if (!plan) {
            fail(error, manifestFile().string() + ": " + why);
            return std::nullopt;
        }
        m.plan = *plan;
        const std::size_t count = m.plan.segments().size();
        for (const auto& [key, r] : j.at("done").items()) {
            const std::size_t index = std::stoul(key);
            if (index >= count) continue;
            m.done[index] = {r.at("frames").get<std::int64_t>(), r.at("sha256").get<std::string>(),
                             r.at("frames_sha256").get<std::string>(), r.value("renderer", ""),
                             r.value("host", ""),                       r.value("seconds", 0.0)};
        }
        m.output = j.value("output", "");
        m.pngOutput = j.value("png_output", "");
        m.pngJoined = j.value("png_joined", false);
        m.engine = j.value("engine", "");
        m.arrayJob = j.value("array_job", "");
        m.joinJob = j.value("join_job", "");
        m.joinedSha256 = j.value("joined_sha256", "");
        return m;
    } catch (const std::exception& e) {
        fail(error, manifestFile().string() + " is damaged: " + e.what());
        return std::nullopt;
    }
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
              {"png_joined", m.pngJoined}};
    return writeFileAtomically(manifestFile(), j.dump(2) + "\n", error);
}

bool WorkFolder::update(const std::function<void(Manifest&)>& change, std::string* error) const {
    FolderLock lock(dir / "manifest.lock");
    if (!lock.held()) return fail(error, "cannot lock " + (dir / "manifest.lock").string() + ": " + std::strerror(errno));
    auto m = load(error);
    if (!m) return false;
    change(*m);
    return save(*m, error);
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
    return writeFileAtomically(stateFile(index), j.dump() + "\n", nullptr);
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
