/*
 * Reads frames back through a ring of pixel pack buffers, so the copy out of the framebuffer and
 * the copy to the caller happen at different times. allocate() has to succeed first, with a GL
 * context current; request() then fills the slot at next, and fetch() drains the slot inFlight
 * places behind it. All three unbind the pack buffer, because a bound one turns the pointer of any
 * other pixel read into an offset.
 */
#include "ofAsyncPixelReader.h"

#include "ofGLStateRecord.h"

#include <epoxy/gl.h>

#include <cassert>
#include <cstring>

bool ofAsyncPixelReader::allocate(int w, int h, int slots) {
    assert(w > 0 && h > 0 && slots > 0);
    width = w;
    height = h;
    bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    buffers.clear();
    next = 0;
    inFlight = 0;
    for (int i = 0; i < slots; ++i) {
        auto buffer = ofGLBufferObject::create();
        if (!buffer) return false;
        glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer.id());
        glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
        buffers.push_back(std::move(buffer));
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    return true;
}

void ofAsyncPixelReader::request() {
    assert(!full());
    ofGLState().applyFramebuffers();
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[static_cast<std::size_t>(next)].id());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // With a pack buffer bound, the null pointer means offset 0 into that buffer.
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    next = (next + 1) % static_cast<int>(buffers.size());
    ++inFlight;
}

bool ofAsyncPixelReader::fetch(std::uint8_t* out, std::string* error) {
    assert(pending());
    const int count = static_cast<int>(buffers.size());
    // Adding count keeps the remainder from going negative: with 3 slots, next 1 and inFlight 2,
    // (1 - 2 + 3) % 3 gives slot 2.
    const int oldest = (next - inFlight + count) % count;
    // Counted down before mapping, so a failed read gives up its slot too.
    --inFlight;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[static_cast<std::size_t>(oldest)].id());
    const void* mapped = glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY);
    if (!mapped) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        if (error) *error = "ofAsyncPixelReader::fetch(): the pixel buffer could not be mapped";
        return false;
    }
    std::memcpy(out, mapped, bytes);
    const bool intact = glUnmapBuffer(GL_PIXEL_PACK_BUFFER) == GL_TRUE;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (!intact && error) *error = "ofAsyncPixelReader::fetch(): the pixel buffer was lost while mapped";
    return intact;
}
