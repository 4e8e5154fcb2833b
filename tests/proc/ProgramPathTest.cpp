// The PATH search, as a shell would do it: the first executable file of the
// name, in PATH's order, an empty entry meaning the current folder.

#include "ProgramPath.h"

#include "CaptureProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void makeFile(const fs::path& file, mode_t mode) {
    std::ofstream(file) << "#!/bin/sh\n";
    ASSERT_EQ(chmod(file.c_str(), mode), 0) << file;
}

// PATH set for one test and put back after it.
class PathSet {
public:
    explicit PathSet(const std::string& value) {
        if (const char* old = std::getenv("PATH")) saved = old;
        setenv("PATH", value.c_str(), 1);
    }
    ~PathSet() { setenv("PATH", saved.c_str(), 1); }
    PathSet(const PathSet&) = delete;
    PathSet& operator=(const PathSet&) = delete;

private:
    std::string saved;
};

TEST(ProgramPath, TheFirstExecutableFileOfTheNameInPathOrder) {
    const fs::path dir = freshTestFolder("program-path");
    for (const char* sub : {"a", "b", "c", "here"}) fs::create_directories(dir / sub);
    makeFile(dir / "a" / "tool", 0644);       // not executable: passed over
    fs::create_directories(dir / "b" / "tool");  // a folder: passed over
    makeFile(dir / "c" / "tool", 0755);
    makeFile(dir / "c" / "other", 0755);
    makeFile(dir / "here" / "local", 0755);
    const std::string dirs = (dir / "a").string() + ":" + (dir / "b").string() + ":" + (dir / "c").string();
    const fs::path before = fs::current_path();
    fs::current_path(dir / "here");
    {
        PathSet path(dirs + "::");
        EXPECT_EQ(findProgram("tool"), (dir / "c" / "tool").string());
        EXPECT_EQ(findProgram("local"), "./local");  // the empty entry
        EXPECT_EQ(findProgram("missing"), "");
        EXPECT_TRUE(programOnPath("other"));
        EXPECT_FALSE(programOnPath("missing"));
        // A name with a slash is taken as it stands, and is a program only
        // when it is an executable file.
        EXPECT_EQ(findProgram("a/tool"), "a/tool");
        EXPECT_FALSE(programOnPath((dir / "a" / "tool").string()));
        EXPECT_TRUE(programOnPath((dir / "c" / "tool").string()));
    }
    {
        PathSet path(dirs);
        EXPECT_EQ(findProgram("local"), "");  // no empty entry: not the current folder
    }
    fs::current_path(before);
}

} // namespace
