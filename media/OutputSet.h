#pragma once
#include <string>
#include <vector>

// The outputs of one run, checked against each other before any of them is
// made: no two may be the same file or folder, however they are spelled
// ("v.mp4" and "./v.mp4", a link to the folder, a hard link, a descriptor
// open on the file), and no file may take a frame's name (PngFrameNames) in
// a folder of frames. Names that differ only in case are told apart, as a
// case-sensitive file system does: on FAT they are one, and the second
// output is refused when it is published.
class OutputSet {
public:
    // role: the output as the user named it ("--video").
    void addFile(const std::string& role, const std::string& path);
    void addFolder(const std::string& role, const std::string& path);
    // A folder the run writes frame_NNNNNN.png files into.
    void addFrameFolder(const std::string& role, const std::string& path);
    // A descriptor already open that the run writes to.
    void addDescriptor(const std::string& role, int fd);

    // False with *error in one line naming the two that collide.
    bool checkDistinct(std::string* error) const;

private:
    enum class Kind {
        File,
        Folder,
        FrameFolder,
        Descriptor
    };
    struct Output {
        std::string role;
        std::string path;  // as given; the descriptor's number for one
        Kind kind;
        int fd = -1;
    };
    std::vector<Output> outputs;
};
