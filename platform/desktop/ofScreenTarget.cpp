/*
 * Builds a framebuffer object from two renderbuffers and makes it the target of drawing and
 * reading. allocate() records the size that bind() passes on as the window size and setupScreen()
 * uses for the projection, so it comes first. unbind() selects framebuffer 0 again but leaves the
 * window size as bind() set it.
 */
#include "ofScreenTarget.h"
#include "ofContentOrigin.h"
#include "ofGLStateRecord.h"
#include "ofGraphics.h"
#include "ofWindowState.h"

#include <epoxy/gl.h>

bool ofScreenTarget::allocate(int w, int h, std::string* error) {
    if (w < 1 || h < 1) {
        if (error) *error = "ofScreenTarget::allocate(): size below 1";
        return false;
    }
    framebuffer = ofGLFramebufferObject::create();
    colour = ofGLRenderbufferObject::create();
    depthStencil = ofGLRenderbufferObject::create();
    glBindRenderbuffer(GL_RENDERBUFFER, colour.id());
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, depthStencil.id());
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);

    // The bindings callers asked for come back at the next use.
    ofGLState().bindFramebufferNow(framebuffer.id());
    // Attachment calls act on the framebuffer bound at that moment, hence the immediate bind
    // above.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour.id());
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthStencil.id());
    // The same renderbuffer serves twice: its format packs 24 bits of depth and 8 of stencil into
    // each pixel.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthStencil.id());
    // Draw and read buffers belong to the framebuffer: set once here.
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        // Dropping all three makes isAllocated() false, even if an earlier allocate() had
        // succeeded.
        framebuffer.reset();
        colour.reset();
        depthStencil.reset();
        if (error) *error = "ofScreenTarget::allocate(): framebuffer incomplete (status " + std::to_string(status) + ")";
        return false;
    }
    // Recorded only once the framebuffer is complete. The colour buffer is marked as holding no
    // state, so allocation outside updates gives it OF_ORIGIN_NONE.
    ofOriginRecord::allocated(ofOriginRecord::renderbufferKey(colour.id()), false);
    ofOriginRecord::attached(framebuffer.id(), ofOriginRecord::renderbufferKey(colour.id()), w, h);
    width = w;
    height = h;
    return true;
}

void ofScreenTarget::bind() {
    ofGLState().setFramebuffers(framebuffer.id(), framebuffer.id());
    ofSetWindowSize(width, height);
}

void ofScreenTarget::setupScreen() {
    ofSetupScreenOrtho(static_cast<float>(width), static_cast<float>(height));
}

void ofScreenTarget::unbind() { ofGLState().setFramebuffers(0, 0); }
