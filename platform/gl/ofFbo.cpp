/*
 * Draws into a texture through a framebuffer object with its own depth and stencil buffer.
 * allocate() builds everything in local objects and moves it into the members only once GL reports
 * the framebuffer complete, so a failure leaves nothing half built. begin() saves the framebuffer
 * bindings, view and style before redirecting drawing, and end() restores them, so the two come in
 * pairs and nested pairs must close innermost first. Allocation also enters the texture in
 * ofOriginRecord, which follows the age of its pixels.
 */
#include "ofFbo.h"
#include "ofContentOrigin.h"
#include "ofGLObject.h"
#include "ofGLStateRecord.h"
#include "ofGraphics.h"
#include "ofLog.h"
#include "ofGL.h"
#include <utility>

// Exists only while the framebuffer is allocated: isAllocated() tests just this pointer. The
// previous bindings mean something only while bound is true.
struct ofFbo::Objects {
    ofGLFramebufferObject framebuffer;
    ofGLRenderbufferObject depthStencil;
    unsigned previousDraw = 0;  // bindings to restore at end()
    unsigned previousRead = 0;
    bool bound = false;
};

namespace {
std::string statusName(GLenum status) {
    switch (status) {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: return "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT: return "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT";
    case GL_FRAMEBUFFER_UNSUPPORTED: return "GL_FRAMEBUFFER_UNSUPPORTED";
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE: return "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE";
    default: return "status " + std::to_string(status);
    }
}
}

ofFbo::ofFbo() = default;
ofFbo::~ofFbo() { release(); }

// The saved bindings and the bound flag move along with objects, so a framebuffer moved between
// begin() and end() must be ended through its new owner. The source is left unallocated with size
// 0.
ofFbo::ofFbo(ofFbo&& other) noexcept
    : objects(std::move(other.objects)),
      texture(std::move(other.texture)),
      width(other.width),
      height(other.height),
      holdsState(other.holdsState) {
    other.width = other.height = 0;
}

ofFbo& ofFbo::operator=(ofFbo&& other) noexcept {
    if (this != &other) {
        objects = std::move(other.objects);
        texture = std::move(other.texture);
        width = std::exchange(other.width, 0);
        height = std::exchange(other.height, 0);
        // Copied rather than reset, so the source keeps the setting for a later allocate().
        holdsState = other.holdsState;
    }
    return *this;
}

void ofFbo::allocate(int w, int h, int internalFormat, int numSamples) {
    // Runs before the checks, so a refused or failed call also leaves a previously allocated
    // framebuffer unallocated.
    release();
    if (w < 1 || h < 1) {
        ofLogError("ofFbo::allocate()", "size " + std::to_string(w) + " x " + std::to_string(h) +
                                            " is below 1 pixel; framebuffer left unallocated");
        return;
    }
    if (numSamples > 0)
        ofLogWarning("ofFbo::allocate()", "multisampling is not supported; allocating a single-sampled framebuffer");

    auto created = std::make_unique<Objects>();
    created->framebuffer = ofGLFramebufferObject::create();
    created->depthStencil = ofGLRenderbufferObject::create();
    // Local like created, so each early return below frees the texture and the GL objects
    // together.
    ofTexture colour;
    colour.allocate(w, h, internalFormat);
    if (!created->framebuffer || !created->depthStencil || !colour.isAllocated()) {
        ofLogError("ofFbo::allocate()", "could not create the framebuffer's GL objects");
        return;
    }

    glBindRenderbuffer(GL_RENDERBUFFER, created->depthStencil.id());
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);

    // The bindings callers asked for come back at the next use.
    ofGLState().bindFramebufferNow(created->framebuffer.id());
    // The target must be the one the texture was created with; the final 0 is the mipmap level.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, static_cast<GLenum>(colour.getTextureTarget()),
                           colour.getTextureId(), 0);
    // Depth and stencil share one renderbuffer, whose format holds both.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, created->depthStencil.id());
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, created->depthStencil.id());
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        ofLogError("ofFbo::allocate()", "framebuffer of " + std::to_string(w) + " x " + std::to_string(h) +
                                            " is incomplete (" + statusName(status) +
                                            "); left unallocated");
        return;
    }
    const std::uint64_t pixels = ofOriginRecord::textureKey(colour.getTextureId());
    // Recorded only after the completeness check. holdsState may have been set before allocation,
    // and it takes effect here.
    ofOriginRecord::allocated(pixels, holdsState);
    ofOriginRecord::attached(created->framebuffer.id(), pixels, w, h);
    objects = std::move(created);
    texture = std::move(colour);
    width = w;
    height = h;
}

void ofFbo::release() {
    // end() needs the bindings saved in objects. If these were reset first, the caller's
    // framebuffer, view and style could not be restored.
    if (objects && objects->bound) {
        ofLogError("ofFbo::release()", "released between begin() and end(); ending it first");
        end();
    }
    objects.reset();
    texture.clear();
    width = height = 0;
}

bool ofFbo::isAllocated() const { return objects != nullptr; }

void ofFbo::setHoldsState(bool holds) {
    // Kept even when nothing is allocated, and through release(), so that the next allocate()
    // applies it.
    holdsState = holds;
    if (objects) ofOriginRecord::setHoldsState(ofOriginRecord::textureKey(texture.getTextureId()), holds);
}

std::int64_t ofFbo::getContentOrigin() const {
    return objects ? ofGetFramebufferOrigin(objects->framebuffer.id()) : OF_ORIGIN_NONE;
}

void ofFbo::begin() {
    if (!objects) {
        ofLogError("ofFbo::begin()", "framebuffer is not allocated");
        return;
    }
    // A second begin() would overwrite the saved bindings with this framebuffer's own, and end()
    // could not find the way back.
    if (objects->bound) {
        ofLogError("ofFbo::begin()", "already bound; call end() first");
        return;
    }
    ofGLStateRecord& gl = ofGLState();
    // Draw and read bindings are saved apart because they may differ. Begun inside another
    // framebuffer with id 3, this one saves 3 for both, and its end() makes 3 current again.
    objects->previousDraw = gl.drawFramebuffer();
    objects->previousRead = gl.readFramebuffer();
    objects->bound = true;
    ofPushView();
    ofPushStyle();
    gl.setFramebuffers(objects->framebuffer.id(), objects->framebuffer.id());
    // Set after ofPushView(), so that the pop in end() discards this projection and brings back
    // the caller's.
    ofSetupScreenOrtho(static_cast<float>(width), static_cast<float>(height));
}

void ofFbo::end() {
    // An end() without a begin() stops here, so the view and style stacks are popped only for what
    // begin() pushed.
    if (!objects || !objects->bound) return;
    objects->bound = false;
    ofGLState().setFramebuffers(objects->previousDraw, objects->previousRead);
    // Popped in the reverse of the order in which begin() pushed them.
    ofPopStyle();
    ofPopView();
}

void ofFbo::draw(float x, float y) const { draw(x, y, getWidth(), getHeight()); }
void ofFbo::draw(float x, float y, float w, float h) const { texture.draw(x, y, w, h); }

ofTexture& ofFbo::getTexture() { return texture; }
const ofTexture& ofFbo::getTexture() const { return texture; }
float ofFbo::getWidth() const { return static_cast<float>(width); }
float ofFbo::getHeight() const { return static_cast<float>(height); }
// 0 is also GL's name for the default framebuffer, so binding the id of an unallocated object
// selects that one.
unsigned ofFbo::getId() const { return objects ? objects->framebuffer.id() : 0u; }

std::vector<float> ofFbo::readPixelsRGBA() const { return texture.readPixelsRGBA(); }
