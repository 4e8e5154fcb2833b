#pragma once
#include "PassProgram.h"
#include "PlayPiece.h"
#include "ofImageDecoder.h"

#include <cstddef>
#include <map>
#include <string>

// The piece's files as its passes take them, without a GL context: each
// pass's text made into its program against the folder as it is now (the
// manifest and common.glsl read again each time, so that a live session's
// saves of them count), the images it reads, and what the piece remembers.
class PlaySources {
public:
    explicit PlaySources(PlayPiece piece) : played(std::move(piece)), declared(played.declared) {}

    const PlayPiece& piece() const { return played; }

    // Pass i's file (includes expanded) made into its program, for
    // ShaderFolder::Program::prepare.
    bool prepare(std::size_t pass, std::string& text, ofShaderSourceMap& map, std::string* error);

    // An image file of the folder, decoded once; null with *why when it
    // cannot be read.
    const ofDecodedImage* image(const std::string& file, std::string* why);

    // Why a frame depends on every frame before it: "buffer-a.frag reads its
    // own previous frame" or "... reads buffer-b, which runs after it";
    // empty when no pass reads a previous frame (or one does not build,
    // which the capture then reports itself).
    std::string memory();

private:
    bool context(std::size_t pass, PassProgram::Context& out, std::string* error);

    PlayPiece played;
    // The manifest as last read well: one that breaks meanwhile changes
    // nothing, and is said once.
    PlayPiece::Declared declared;
    std::string manifestError;
    std::map<std::string, ofDecodedImage> images;
};
