/*
 * Takes an output name through its whole path on real files, in a fresh folder for each test:
 * check the target, create a temporary file beside it, fill it, then publish it under the final
 * name. The tests look at what is left on disk as well as at the result, since a refusal must
 * leave the existing target as it was. Failures come back as false or an empty name, with a
 * message in error.
 */
#include "OutputPath.h"

#include "CaptureProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Looks at the name itself without following links, so a link to a FIFO does not count as one.
bool isFifo(const fs::path& path) {
    return fs::symlink_status(path).type() == fs::file_type::fifo;
}

TEST(OutputPath, OnlyAMissingNameOrARegularFileWithOverwriteMayBeWritten) {
    const fs::path dir = freshTestFolder("output-path-targets");
    std::ofstream(dir / "file.mp4") << "earlier";
    fs::create_directory(dir / "folder.mp4");
    ASSERT_EQ(mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);
    fs::create_symlink(dir / "file.mp4", dir / "link.mp4");

    struct Case {
        fs::path target;
        bool overwrite;
        bool allowed;
        std::string mentions;
    };
    // The folder, FIFO, device and link rows pass overwrite as true to show that it does not help
    // them. link.mp4 leads to file.mp4, which overwrite does allow, so its refusal shows that the
    // link itself is judged.
    const Case cases[] = {
        {dir / "new.mp4", false, true, ""},
        {dir / "file.mp4", false, false, "exists (give --overwrite"},
        {dir / "file.mp4", true, true, ""},
        {dir / "folder.mp4", true, false, "is a folder"},
        {dir / "fifo.mp4", true, false, "is a FIFO; it is never replaced"},
        {"/dev/null", true, false, "is a device"},
        {dir / "link.mp4", true, false, "is a symbolic link"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(OutputPath::checkTarget(c.target.string(), c.overwrite, &error), c.allowed) << c.target;
        if (!c.allowed) {
            EXPECT_NE(error.find(c.mentions), std::string::npos) << c.target << ": " << error;
        }
    }
}

TEST(OutputPath, PublishNeverReplacesWhatItWasNotGiven) {
    const fs::path dir = freshTestFolder("output-path-publish");
    // The unnamed stream closes at the end of its statement, so the text is in the file before
    // publish runs. EXPECT is used because a failing ASSERT returns no value, which a lambda
    // returning a string cannot do.
    auto finished = [&](const std::string& text) {
        std::string error;
        const std::string temporary = OutputPath::createTemporary((dir / "v.mp4").string(), &error);
        EXPECT_FALSE(temporary.empty()) << error;
        std::ofstream(temporary) << text;
        return temporary;
    };

    // A missing name is taken.
    std::string error;
    std::string temporary = finished("first");
    ASSERT_TRUE(OutputPath::publish(temporary, (dir / "v.mp4").string(), false, &error)) << error;
    EXPECT_EQ(contents(dir / "v.mp4"), "first");
    EXPECT_FALSE(fs::exists(temporary));

    // A file that appeared meanwhile stays, without overwrite.
    temporary = finished("second");
    EXPECT_FALSE(OutputPath::publish(temporary, (dir / "v.mp4").string(), false, &error));
    EXPECT_NE(error.find("exists"), std::string::npos) << error;
    EXPECT_EQ(contents(dir / "v.mp4"), "first");
    EXPECT_TRUE(fs::exists(temporary)) << "the caller decides what becomes of it";

    // With overwrite a regular file is replaced, atomically...
    ASSERT_TRUE(OutputPath::publish(temporary, (dir / "v.mp4").string(), true, &error)) << error;
    EXPECT_EQ(contents(dir / "v.mp4"), "second");

    // ...and anything else never.
    ASSERT_EQ(mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);
    temporary = finished("third");
    EXPECT_FALSE(OutputPath::publish(temporary, (dir / "fifo.mp4").string(), true, &error));
    EXPECT_TRUE(isFifo(dir / "fifo.mp4"));
}

TEST(OutputPath, TemporaryNamesAreUniqueBesideTheTargetWithItsExtensionLast) {
    const fs::path dir = freshTestFolder("output-path-temporary");
    std::string error;
    const std::string a = OutputPath::createTemporary((dir / "piece.mp4").string(), &error);
    const std::string b = OutputPath::createTemporary((dir / "piece.mp4").string(), &error);
    ASSERT_FALSE(a.empty()) << error;
    ASSERT_FALSE(b.empty()) << error;
    EXPECT_NE(a, b);
    for (const auto& name : {a, b}) {
        EXPECT_EQ(fs::path(name).parent_path(), dir);
        EXPECT_EQ(fs::path(name).extension(), ".mp4");
        // rfind from position 0 can match only at the start, so this tests a prefix: piece.mp4
        // gives piece.partial-, a varying part, then .mp4.
        EXPECT_EQ(fs::path(name).filename().string().rfind("piece.partial-", 0), 0u) << name;
        // The file itself exists already, not just its name, so the name is taken before the next
        // call.
        EXPECT_TRUE(fs::is_regular_file(name));
    }
    EXPECT_TRUE(OutputPath::createTemporary((dir / "missing" / "x.mp4").string(), &error).empty());
    EXPECT_NE(error.find("cannot create a temporary file"), std::string::npos) << error;
}

TEST(OutputPath, TemporaryFilesTakeTheUsualModeSoPublishedFilesDoToo) {
    const fs::path dir = freshTestFolder("output-path-mode");
    struct Case {
        mode_t umaskValue;
        mode_t expected;
    };
    // The expected modes are 0666 with the umask bits cleared: 022 gives 0644, 077 gives 0600 and
    // 002 gives 0664.
    for (const Case& c : {Case{022, 0644}, Case{077, 0600}, Case{002, 0664}}) {
        const mode_t saved = umask(c.umaskValue);
        std::string error;
        const std::string temporary = OutputPath::createTemporary((dir / "v.mp4").string(), &error);
        // The umask belongs to the whole process, so it is put back before the first ASSERT that
        // could leave the test early.
        umask(saved);
        ASSERT_FALSE(temporary.empty()) << error;
        // to_string writes the mask in decimal, so 022 gives v-18.mp4; each case needs its own
        // name because publish runs without overwrite.
        const fs::path target = dir / ("v-" + std::to_string(c.umaskValue) + ".mp4");
        ASSERT_TRUE(OutputPath::publish(temporary, target.string(), false, &error)) << error;
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.expected) << "umask " << std::oct << c.umaskValue;
    }
}

TEST(OutputPath, ATargetNearTheNameLimitStillGetsATemporaryName) {
    const fs::path dir = freshTestFolder("output-path-long");
    // 255 bytes, the usual limit, in two-byte characters: shortening must
    // not cut one in half.
    std::string stem;
    while (stem.size() + 2 <= 251) stem += "\xc3\xa9";
    const std::string target = (dir / (stem + ".mp4")).string();
    ASSERT_LE(fs::path(target).filename().string().size(), 255u);
    std::string error;
    const std::string temporary = OutputPath::createTemporary(target, &error);
    ASSERT_FALSE(temporary.empty()) << error;
    const std::string name = fs::path(temporary).filename().string();
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(fs::path(temporary).parent_path(), dir);
    EXPECT_EQ(fs::path(temporary).extension(), ".mp4");
    EXPECT_NE(name.find(".partial-"), std::string::npos);
    EXPECT_EQ(name.substr(0, 4), "\xc3\xa9\xc3\xa9");
    // Under this mask a lead byte such as 0xC3 gives 0xC0 and a following byte such as 0xA9 gives
    // 0x80. A lead byte right before .partial- would have lost its second half.
    EXPECT_NE(static_cast<unsigned char>(name[name.find(".partial-") - 1]) & 0xC0, 0xC0) << "a cut character";
    EXPECT_TRUE(OutputPath::publish(temporary, target, false, &error)) << error;
    EXPECT_TRUE(fs::exists(target));
}

TEST(OutputPath, AFolderIsShownWritableWithoutCreatingIt) {
    const fs::path dir = freshTestFolder("output-path-writable");
    std::ofstream(dir / "a-file") << "mine";
    std::string error;
    EXPECT_TRUE(OutputPath::checkFolderWritable((dir / "new" / "deeper").string(), "PNG", &error)) << error;
    EXPECT_FALSE(fs::exists(dir / "new"));
    EXPECT_FALSE(OutputPath::checkFolderWritable((dir / "a-file" / "x").string(), "PNG", &error));
    EXPECT_NE(error.find("cannot create the PNG folder"), std::string::npos) << error;
    EXPECT_NE(error.find("a-file exists and is not a folder"), std::string::npos) << error;
    // Where nothing can be made, whoever asks (root included).
    EXPECT_FALSE(OutputPath::checkFolderWritable("/proc/fogline", "video", &error));
    EXPECT_NE(error.find("cannot write into the video folder /proc/fogline"), std::string::npos) << error;
    // a-file is the one entry left, so the checks leave no trial file behind in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

} // namespace
