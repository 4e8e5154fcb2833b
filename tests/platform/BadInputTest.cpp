// What a user's data folder and shader files may hold besides good files:
// each kind of bad or unusual input, decoded or refused with one clear line.

#include "GLTestContext.h"
#include "ofImage.h"
#include "ofShader.h"
#include "ofShaderText.h"
#include "ofSoundPlayer.h"
#include "ofUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// The macro is a string literal joined to the next one at compile time, so the fixtures are found
// whatever the working directory, given a full source path.
const fs::path fixtures = FOGLINE_SOURCE_DIR "/tests/platform/fixtures";
const fs::path variants = FOGLINE_SOURCE_DIR "/tests/platform/bad-input";

// Binary mode keeps every byte as stored. A file that cannot be opened yields an empty string, not
// an error.
std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before anyone loads it.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A scratch folder removed with the test.
class Scratch {
public:
    Scratch() {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
        // finished name is read back from it.
        std::string pattern = (fs::temp_directory_path() / "fogline-bad-input-XXXXXX").string();
        root = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    }
    ~Scratch() {
        // The error_code overload reports failure without throwing, as an exception leaving a
        // destructor would end the program.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // A copy would remove the folder while the original still uses it.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    fs::path operator/(const std::string& name) const { return root / name; }

private:
    fs::path root;
};

// Builds the ten header bytes: the mark, version 3.0, no flags, and the size in four bytes of
// seven bits each. 3000 = 23 * 128 + 56 becomes 00 00 17 38 in hex. The largest size that fits is
// 0x0fffffff, and the header itself is not counted in it.
std::string id3Header(std::uint32_t size) {
    std::string h = "ID3";
    h += '\x03';
    h += '\0';
    h += '\0';
    for (int shift : {21, 14, 7, 0}) h += static_cast<char>((size >> shift) & 0x7f);  // sync-safe
    return h;
}

// Junk that looks like frame headers to a decoder that ignores the tag size.
std::string junk(std::size_t bytes) {
    // The explicit length 12 keeps the zero bytes, at which a plain literal would end.
    std::string j;
    while (j.size() < bytes) j += std::string("\xff\xfb\x90\x64\x00\x00junk\xff\xf3", 12);
    // Whole pieces overshoot: 500 bytes take 42 pieces, 504 bytes, and are cut back. The length
    // must match the tag size exactly.
    j.resize(bytes);
    return j;
}

// Rising zero crossings of the left channel per second, over the middle.
double leftFrequency(const std::vector<std::int16_t>& samples, int rate) {
    const std::size_t frames = samples.size() / 2;
    // Leaving out the first and last fifth keeps encoder delay and padding from the count. For
    // 44100 frames this spans 8820 to 35280, or 0.6 s, where 264 crossings give 440 Hz.
    const std::size_t from = frames / 5, to = frames * 4 / 5;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        // Only a step from below zero to zero or above counts, so a sample of exactly 0 cannot
        // count one rise twice.
        if (samples[2 * (i - 1)] < 0 && samples[2 * i] >= 0) ++crossings;
    }
    return crossings * double(rate) / double(to - from);
}

struct Sound {
    // Called when the case runs, so generated files land in that case's own scratch folder;
    // ready-made files ignore the argument.
    std::function<fs::path(const Scratch&)> make;
    int rate = 0;           // 0: the file is refused
    double seconds = 0.0;   // decoded length at least this
    double slack = 0.0;     // and at most this much more (encoder delay, padding)
    const char* error = ""; // when refused, the log line holds this
};

TEST(BadInput, MusicFiles) {
    // The inner lambda copies the name pointer, because it is called after the outer one has
    // returned. The pointer stays valid since it refers to a string literal.
    const auto fixture = [](const char* name) { return [=](const Scratch&) { return fixtures / name; }; };
    const auto variant = [](const char* name) { return [=](const Scratch&) { return variants / name; }; };
    const std::map<std::string, Sound> cases = {
        {"empty", {fixture("empty.mp3"), 0, 0, 0, "no MPEG audio"}},
        {"text named .mp3", {fixture("not-an-mp3.mp3"), 0, 0, 0, "no MPEG audio"}},
        {"cut mid-frame", {[](const Scratch& s) {
             // Keeps 8211 bytes, ending inside a frame. The complete frames before the cut must
             // still decode.
             auto path = s / "cut.mp3";
             writeBytes(path, readBytes(fixtures / "sine-1s.mp3").substr(0, 8000 + 211));
             return path; }, 44100, 0.4, 0.1}},
        {"ID3v2 tag full of frame-like junk", {[](const Scratch& s) {
             // The tag size equals the junk length, so skipping by it lands on the first real
             // frame. With no slack allowed, any junk decoded as sound would make the result too
             // long.
             auto path = s / "id3.mp3";
             writeBytes(path, id3Header(3000) + junk(3000) + readBytes(variants / "mono-44100.mp3"));
             return path; }, 44100, 0.5, 0.0}},
        {"ID3v2 tag longer than the file", {[](const Scratch& s) {
             // The header claims 268435455 bytes but only 500 follow, so skipping the tag leaves
             // no audio.
             auto path = s / "id3-long.mp3";
             writeBytes(path, id3Header(0x0fffffff) + junk(500));
             return path; }, 0, 0, 0, "couldn't load sound"}},
        {"mono", {variant("mono-44100.mp3"), 44100, 0.5, 0.0}},
        {"MPEG-2 at 22.05 kHz", {variant("mpeg2-22050.mp3"), 22050, 0.5, 0.0}},
        {"VBR with a Xing header", {variant("vbr-xing-16000.mp3"), 16000, 0.5, 0.0}},
        {"MPEG-2.5 without a LAME frame", {variant("untagged-8000.mp3"), 8000, 0.5, 0.3}},
        {"more than an hour", {[](const Scratch& s) {
             auto path = s / "long.mp3";
             const std::string piece = readBytes(variants / "untagged-8000.mp3");
             std::ofstream out(path, std::ios::binary);
             // MPEG frames follow one another without an overall header, so files joined end to
             // end form one long stream. The stream closes when the lambda returns, before loading
             // begins.
             for (int i = 0; i < 7300; ++i) out << piece;  // about 4200 s
             return path; }, 0, 0, 0, "longer than 3600 s"}},
    };
    // A lambda per case: an ASSERT ends its case, the others still run.
    for (const auto& [name, c] : cases) [&] {
        SCOPED_TRACE(name);
        Scratch scratch;
        const fs::path path = c.make(scratch);
        // Starts after the file is made, so the counts below cover only what loading logs.
        LogCapture log;
        ofSoundPlayer player;
        const bool loaded = player.load(path.string());
        if (c.rate == 0) {
            EXPECT_FALSE(loaded);
            EXPECT_TRUE(player.getSamples().empty());
            ASSERT_EQ(log.lines().size(), 1u) << log.dump();
            EXPECT_EQ(log.count(OF_LOG_ERROR, c.error), 1) << log.dump();
            EXPECT_EQ(player.getSamples().capacity(), 0u) << "memory of a refused file is given back";
            return;
        }
        ASSERT_TRUE(loaded) << log.dump();
        EXPECT_EQ(log.count(OF_LOG_ERROR), 0) << log.dump();
        EXPECT_EQ(player.getSampleRate(), c.rate);
        // Mono files must arrive as two channels too; the frame arithmetic below relies on pairs.
        ASSERT_EQ(player.getChannels(), 2);
        const auto& samples = player.getSamples();
        const double seconds = double(samples.size() / 2) / c.rate;
        EXPECT_GE(seconds, c.seconds - 1e-6);
        EXPECT_LE(seconds, c.seconds + c.slack + 1e-6);
        // Short clips need the 6 Hz: over the middle 0.3 s of half a second, one crossing more or
        // less already shifts the result by 3.3 Hz. A wrong sample rate would be off by far more.
        EXPECT_NEAR(leftFrequency(samples, c.rate), 440.0, 6.0) << "pitch and speed";
    }();
}

TEST(BadInput, MonoIsTheSameOnBothSides) {
    ofSoundPlayer player;
    ASSERT_TRUE(player.load((variants / "mono-44100.mp3").string()));
    const auto& s = player.getSamples();
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) ASSERT_EQ(s[i], s[i + 1]) << "frame " << i / 2;
}

// Shader files with their includes expanded, as an effect's code loads them.
TEST(BadInput, ShaderFiles) {
    Scratch s;
    writeBytes(s / "empty.frag", "");
    // The length 18 counts 14 characters of shader text and 4 raw bytes, including the zero that
    // would otherwise end the string.
    writeBytes(s / "binary.frag", std::string("void main() {}\0\x01\x02\xff", 18));
    // One byte over 16 MB, all spaces, so size is the only thing wrong with it.
    writeBytes(s / "huge.frag", std::string((16u << 20) + 1, ' '));
    writeBytes(s / "loop-a.glsl", "#pragma include \"loop-b.glsl\"\n");
    writeBytes(s / "loop-b.glsl", "#pragma include \"loop-a.glsl\"\n");
    writeBytes(s / "loop.frag", "#pragma include \"loop-a.glsl\"\nvoid main() {}\n");
    writeBytes(s / "missing.frag", "#pragma include \"nowhere.glsl\"\nvoid main() {}\n");
    // Each level includes the next one four times: 4^12 copies of a line.
    for (int level = 0; level < 12; ++level) {
        const std::string next = "#pragma include \"level" + std::to_string(level + 1) + ".glsl\"\n";
        writeBytes(s / ("level" + std::to_string(level) + ".glsl"), next + next + next + next);
    }
    // Ends the chain with a file that includes nothing, so the explosion is no loop and needs a
    // limit of its own.
    writeBytes(s / "level12.glsl", "float unused;\n");
    writeBytes(s / "explosion.frag", "#pragma include \"level0.glsl\"\nvoid main() {}\n");
    writeBytes(s / "mega.glsl", "// " + std::string(1u << 20, '.') + "\n");
    std::string bloat;
    // Each copy is 1048580 bytes, so 17 of them pass 16 MB with only 17 directives. That trips the
    // size limit and not the one on directives.
    for (int i = 0; i < 17; ++i) bloat += "#pragma include \"mega.glsl\"\n";
    writeBytes(s / "bloat.frag", bloat);
    fs::create_directory(s / "folder.frag");

    // readable tells whether the named file itself could be read. It stays true when an include
    // fails, and then only the error text reports it.
    const struct {
        const char* file;
        bool readable;
        const char* error;  // empty: expands
    } cases[] = {
        {"empty.frag", true, ""},
        {"binary.frag", false, "couldn't load"},
        {"huge.frag", false, "couldn't load"},
        {"folder.frag", false, "couldn't load"},
        {"no-such.frag", false, "couldn't load"},
        {"loop.frag", true, "include loop: loop.frag -> loop-a.glsl -> loop-b.glsl -> loop-a.glsl"},
        {"missing.frag", true, "nowhere.glsl"},
        {"explosion.frag", true, "more than 1024 include directives"},
        {"bloat.frag", true, "larger than 16 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Starts as the opposite of what is expected, so the check passes only if the loader
        // really sets it.
        bool readable = !c.readable;
        std::string error;
        const auto text = ofLoadShaderText((s / c.file).string(), readable, error);
        EXPECT_EQ(readable, c.readable);
        // A case with no expected error must return text, any other must return none. For the good
        // case the search below looks for an empty string, which is found in anything.
        EXPECT_EQ(text.has_value(), *c.error == '\0') << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

struct BadImage {
    std::function<fs::path(const Scratch&)> make;
    const char* error;
};

TEST(BadInput, ImageFiles) {
    // The case without image data keeps the first 33 bytes, the 8-byte signature and the 25-byte
    // header chunk, and the last 12, the end chunk.
    const std::string good = readBytes(fixtures / "rgb8.png");
    const std::map<std::string, BadImage> cases = {
        {"a folder", {[](const Scratch& s) { fs::create_directory(s / "dir.png"); return s / "dir.png"; }, "not a regular file"}},
        // A FIFO has no end until a writer comes; opening it must not wait.
        {"a FIFO", {[](const Scratch& s) { ::mkfifo((s / "fifo.png").c_str(), 0600); return s / "fifo.png"; }, "not a regular file"}},
        {"no image data", {[&](const Scratch& s) {
             // Signature and header only, then the end chunk.
             writeBytes(s / "noidat.png", good.substr(0, 33) + good.substr(good.size() - 12));
             return s / "noidat.png"; }, "couldn't load image"}},
    };
    for (const auto& [name, c] : cases) [&] {
        SCOPED_TRACE(name);
        Scratch scratch;
        const fs::path path = c.make(scratch);
        LogCapture log;
        ofImage image;
        // Loading runs on its own thread so that a hang fails after ten seconds and does not stop
        // the whole run. The async policy is needed because a deferred task would not start until
        // asked for its result.
        auto loading = std::async(std::launch::async, [&] { return image.load(path.string()); });
        if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Opening the FIFO for writing releases a reader blocked in open, and closing it again
            // gives that reader end of file. The thread uses image and path by reference, so it
            // must finish before FAIL leaves the lambda.
            std::ofstream unblock(path);  // let the stuck open return
            loading.wait();
            FAIL() << "load() hung";
        }
        EXPECT_FALSE(loading.get());
        EXPECT_FALSE(image.isAllocated());
        ASSERT_EQ(log.lines().size(), 1u) << log.dump();
        EXPECT_EQ(log.count(OF_LOG_ERROR, c.error), 1) << log.dump();
    }();
}

// The data folder gone, or something else in its place: each file the piece
// loads from it is one error naming it, and nothing is loaded.
TEST(BadInput, DataFolder) {
    Scratch s;
    writeBytes(s / "data-is-a-file", "not a folder");
    // The first name is never created; the second is a plain file, so no path can lead through it.
    for (const char* root : {"no-data-here", "data-is-a-file"}) [&] {
        SCOPED_TRACE(root);
        ofSetDataPathRoot((s / root).string());
        LogCapture log;
        ofImage image;
        ofSoundPlayer music;
        EXPECT_FALSE(image.load("noise.png"));
        EXPECT_FALSE(music.load("music.mp3"));
        // Playing with nothing loaded must add no log line, as the count of two below shows.
        music.play();
        // Called before the ASSERT, because a failing ASSERT returns from the lambda and would
        // leave the scratch path as the root for later tests.
        ofSetDataPathRoot("");
        ASSERT_EQ(log.lines().size(), 2u) << log.dump();
        EXPECT_EQ(log.count(OF_LOG_ERROR, (s / root / "noise.png").string()), 1) << log.dump();
        EXPECT_EQ(log.count(OF_LOG_ERROR, (s / root / "music.mp3").string()), 1) << log.dump();
    }();
}

} // namespace
