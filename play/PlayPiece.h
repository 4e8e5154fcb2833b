#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <vector>

// A piece given as files: one fragment program, or a folder of named passes
// with what they share (common.glsl), what they read (play.json, or lines in
// the passes themselves) and the music (the folder's sound file). Found on
// disk without a GL context; every refusal is one line naming the file.
struct PlayPiece {
    // The passes a folder may hold, in the order they run each frame; the
    // last one present is shown.
    static const std::vector<std::string>& passNames();
    static constexpr const char* shownPass = "image";
    static constexpr const char* commonName = "common.glsl";
    static constexpr const char* manifestName = "play.json";
    // A manifest is a few lines: larger or deeper ones are refused unread.
    static constexpr std::size_t maxManifestBytes = 64 * 1024;
    static constexpr int maxManifestDepth = 8;

    // Inputs by pass: sampler name -> what it reads, as written.
    using Declared = std::map<std::string, std::map<std::string, std::string>>;

    std::string folder;               // absolute
    bool singleFile = false;          // PATH was one program file
    std::vector<std::string> passes;  // pass names (file stems), in order
    bool hasCommon = false;
    std::string music;  // a file name in the folder; empty: none
    Declared declared;  // from the manifest, as it was at start

    static std::string fileOf(const std::string& pass) { return pass + ".frag"; }
    std::string pathOf(const std::string& file) const { return folder + "/" + file; }
    std::size_t indexOf(const std::string& pass) const;  // npos when no such pass
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // The piece at path; false with *error (one line) when it is none.
    static bool find(const std::string& path, PlayPiece& out, std::string* error);
    // The folder's manifest, read again (a live session sees it change):
    // its inputs into *declared and its music into *music (either may be
    // null); no manifest is no declaration. False with *error, one line
    // starting with the manifest's name.
    bool readManifest(Declared* declared, std::string* music, std::string* error) const;
    // Whether name is a plain file name of a regular file in the folder (a
    // link may lead to one inside it); else *why says what it is, briefly.
    bool fileInFolder(const std::string& name, std::string* why) const;
};
