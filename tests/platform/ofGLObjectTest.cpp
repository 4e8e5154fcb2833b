/*
 * Checks that the owning wrappers for GL objects can be moved but not copied, and that each object
 * is freed once, by its last owner, as shown by the live object count.
 */
#include "GLTestContext.h"
#include "ofGLObject.h"
#include <gtest/gtest.h>
#include <type_traits>

// A copy would give two owners that both free the same GL name.
static_assert(!std::is_copy_constructible_v<ofGLTextureObject>);
static_assert(!std::is_copy_assignable_v<ofGLProgramObject>);
static_assert(std::is_nothrow_move_constructible_v<ofGLFramebufferObject>);
static_assert(std::is_nothrow_move_assignable_v<ofGLShaderObject>);

TEST(ofGLObjectEmpty, NeedsNoContext) {
    ofGLRenderbufferObject empty;
    ofGLRenderbufferObject moved(std::move(empty));
    EXPECT_FALSE(moved);
    moved.reset();
}

namespace {
class ofGLObjectTest : public GLTest {};
}

TEST_F(ofGLObjectTest, MovesTransferOwnershipAndTheLastOwnerFrees) {
    const int before = ofGLLiveObjectCount(ofGLKind::Buffer);
    ofGLBufferObject a = ofGLBufferObject::create();
    ASSERT_TRUE(a);
    const unsigned id = a.id();
    ofGLBufferObject b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.id(), id);
    EXPECT_EQ(ofGLLiveObjectCount(ofGLKind::Buffer), before + 1);
    // Two buffers are alive until the assignment; the count falling back to before + 1 shows that
    // c's first one was freed.
    ofGLBufferObject c = ofGLBufferObject::create();
    c = std::move(b);  // frees c's own object
    EXPECT_EQ(c.id(), id);
    EXPECT_EQ(ofGLLiveObjectCount(ofGLKind::Buffer), before + 1);
    c.reset();
    EXPECT_EQ(ofGLLiveObjectCount(ofGLKind::Buffer), before);
}
