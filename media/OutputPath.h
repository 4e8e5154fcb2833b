#pragma once
#include <string>

#include <sys/types.h>

// The rules for the files a tool finishes: written under a temporary name
// of their own beside the target, and put in place only when complete. A
// target that exists and is not a regular file (a device, a FIFO, a folder,
// a symbolic link) is never replaced, and an existing file only when asked.
class OutputPath {
public:
    // May the target be written? False with *error (one line) when it exists
    // and is not a regular file, or exists and overwrite is false.
    static bool checkTarget(const std::string& target, bool overwrite, std::string* error);

    // Creates an empty file with a unique name beside the target, keeping
    // its extension last ("piece.partial-Ab12Cd.mp4"), so that two runs
    // never share one. It gets mode (less the umask) like any new file, as
    // it becomes the published one. Its name, or empty with *error.
    static std::string createTemporary(const std::string& target, std::string* error, mode_t mode = 0666);

    // Creates the folder if needed and proves that a file can be made in it.
    // False with *error naming the folder by its role ("PNG", "work").
    static bool prepareFolder(const std::string& folder, const std::string& role, std::string* error);

    // Shows, without creating anything that stays, that prepareFolder would
    // succeed: a file is made and removed in the folder, or in its nearest
    // existing ancestor when it does not exist yet.
    static bool checkFolderWritable(const std::string& folder, const std::string& role, std::string* error);

    // Moves the finished temporary file onto the target, checking the rules
    // again at the last moment: without overwrite nothing that appeared
    // meanwhile is replaced. On failure the temporary file is left alone.
    // Where the file system has neither a rename that refuses to replace
    // nor hard links (FAT, exFAT, some FUSE and network file systems), the
    // name is first taken by an exclusive create of an empty placeholder
    // and the file renamed over that: still nothing made by anyone else is
    // replaced, but readers may see the empty placeholder for an instant,
    // and a program that deletes and re-creates the placeholder in that
    // instant loses its file.
    static bool publish(const std::string& temporary, const std::string& target, bool overwrite, std::string* error);

    // The folder a file is to be written into (target's parent) exists, is
    // a folder and takes a new file; missing folders are not made. False
    // with *error naming it by the role ("the video folder /x does not
    // exist").
    static bool checkFileFolder(const std::string& target, const std::string& role, std::string* error);
    // The folder either exists and takes new files, or can be made: its
    // parent exists and takes them. Nothing is created that stays.
    static bool checkNewFolder(const std::string& folder, const std::string& role, std::string* error);
    // Makes the folder, its parent being there (no missing folders are made
    // on the way), unless it exists already; *made says whether it was made
    // here, so that a run that fails can remove it again while empty.
    static bool makeFolder(const std::string& folder, const std::string& role, bool* made, std::string* error);

    // Writes the bytes of source into target, a temporary name of the
    // caller's (made like any new file if it is not there), replacing what
    // it held. Nothing but bytes is copied, no mode: so it works where there
    // is no chmod (FAT, exFAT). False with *error.
    static bool copyContents(const std::string& source, const std::string& target, std::string* error);

    // Writes text to a temporary file beside target (made like any file,
    // mode 0644 less the umask), flushes it to the disk and renames it over
    // target, so that readers see the old or the new text, never half of one.
    static bool writeAtomically(const std::string& target, const std::string& text, std::string* error);
};
