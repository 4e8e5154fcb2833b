#pragma once
#include <cstdint>
#include <limits>

// Which update the pixels of each framebuffer come from, followed through
// every clear and draw: a draw in update u gives its target origin u, or
// the oldest origin of what it reads (the textures its program samples, the
// uniforms it was left with, the target's own pixels when the draw does not
// replace them all). A tool that runs only some of a piece's updates asks
// it whether a picture depends on none it skipped.
//
// What an object holds before the first update a run runs is its set-up
// state. For most objects (a picture loaded, an input filled once) every
// run has the same; for the objects that hold a piece's state from one
// update to the next (an effect's pair of buffers, its program's uniforms)
// it stands for what the skipped updates would have left: origin
// first - 1, which is 0, the start itself, in a run from update 1.
constexpr std::int64_t OF_ORIGIN_NONE = std::numeric_limits<std::int64_t>::max();

// The update now running (from 1); OF_ORIGIN_NONE outside updates.
void ofSetOriginUpdate(std::int64_t update);
std::int64_t ofGetOriginUpdate();
// The first update of this run (1 unless a tool starts later); set before
// the app is set up.
void ofSetOriginFirstUpdate(std::int64_t first);
std::int64_t ofGetOriginFirstUpdate();
// The origin of a framebuffer's (by GL name) or a texture's pixels;
// OF_ORIGIN_NONE for pixels of no update, or for names not tracked.
std::int64_t ofGetFramebufferOrigin(unsigned framebuffer);
std::int64_t ofGetTextureOrigin(unsigned texture);

// What the platform's GL classes tell the record; not for apps.
namespace ofOriginRecord {
// Pixels are keyed by what holds them: a texture or a renderbuffer.
std::uint64_t textureKey(unsigned texture);
std::uint64_t renderbufferKey(unsigned renderbuffer);
// New storage, of no update; `holdsState` as above.
void allocated(std::uint64_t key, bool holdsState);
void setHoldsState(std::uint64_t key, bool holdsState);
// A framebuffer drawing into `key`, of that size.
void attached(unsigned framebuffer, std::uint64_t key, int width, int height);
// All of a texture's pixels replaced from the CPU.
void uploaded(std::uint64_t key);
// The draw framebuffer cleared.
void cleared();
// A quad: its corners as given (before the matrices), then drawn.
void beginQuad();
void vertex(float x, float y);
void endQuad();
// A program linked anew: its uniforms start unset.
void linked(unsigned program, bool holdsState);
void uniformDeclared(unsigned program, int location, int samplerTarget);
// A uniform given a value (a sampler: the unit it reads).
void uniformSet(unsigned program, int location, int unit);
}  // namespace ofOriginRecord
