/*
 * Checks the uniforms that ofxRefreshDemoUniforms sets and the traits shared by the six effect
 * classes. UniformProbe writes the uniforms into its pixel colour, so a rendered texel shows what
 * reached the shader. The typed tests then run once per effect class, looking first at the state
 * left by the constructor, then at the built program and last at rendered pixels. The harness is
 * created after the effect, whose constructor has to supply the shader text first.
 */
#include "EffectHarness.h"
#include "GLTestContext.h"
#include "ofGLConstants.h"
#include "ofGraphics.h"
#include "ofWindowState.h"
#include "ofxDemoUniforms.h"
#include "ofxFXObject.h"
#include "ofxFrontSide.h"
#include "ofxTuringPattern.h"
#include "ofxTuringPattern_A.h"
#include "ofxTuringPattern_B.h"
#include "ofxTuringPattern_C.h"
#include "ofxTuringPattern_D.h"

#include <gtest/gtest.h>
#include <memory>
#include <type_traits>

namespace {

// Writes what the refresh set: time, resolution and a two-component mouse.
class UniformProbe : public ofxFXObject {
public:
    explicit UniformProbe(const char* mouseType) {
        // A float format keeps values above 1, such as the width of 64, from being clamped on
        // output.
        internalFormat = GL_RGBA32F;
        // Both mouse components share one channel; the factor 10 makes a swap of the two visible.
        fragmentCode = std::string("uniform float time;\nuniform ") + mouseType +
                       " mouse;\nuniform vec2 resolution;\n"
                       "void main() { gl_FragColor = vec4(time, resolution, mouse.x + 10.0 * mouse.y); }\n";
    }
    void runPasses() override { ofxRefreshDemoUniforms(program, width, height); }
};

class DemoUniformsTest : public GLTest {};

TEST_F(DemoUniformsTest, RefreshSetsTimeResolutionAndMouse) {
    UniformProbe probe("vec2");
    EffectHarness harness(probe, 64, 36);
    // Components that differ, in pixels and relative to the size.
    ofSetMousePosition(16, 27);
    const ref::Image out = harness.render(12.25);
    const ref::vec4 p = out.at(5, 7);
    EXPECT_EQ(p.x, 12.25f);
    EXPECT_EQ(p.y, 64.0f);
    EXPECT_EQ(p.z, 36.0f);
    // The mouse arrives as a fraction of the size: 16 / 64 = 0.25 and 27 / 36 = 0.75, which makes
    // 7.75. Swapped components would give 3.25.
    EXPECT_FLOAT_EQ(p.w, 0.25f + 10.0f * 0.75f);
}

// OpenGL refuses a two-float upload to a vec3 uniform and leaves the uniform at 0, its value after
// linking.
TEST_F(DemoUniformsTest, ThreeComponentMouseNeverReceivesTheTwoFloats) {
    UniformProbe probe("vec3");
    EffectHarness harness(probe, 8, 8);
    // A position away from zero is needed here: if it did arrive, the channel would read 0.5 + 10
    // * 0.75 = 8 instead of 0.
    ofSetMousePosition(4, 6);
    EXPECT_EQ(harness.render(1.0).at(3, 3).w, 0.0f);
}

TEST_F(DemoUniformsTest, RefreshWithoutAProgramIsHarmless) {
    LogCapture log;
    // This shader is never given any source, so the refresh has no uniforms to find; it must raise
    // neither a GL error nor a logged one.
    ofShader empty;
    ofxRefreshDemoUniforms(empty, 64, 36);
    EXPECT_EQ(ofGetGLError(), 0u);
    EXPECT_EQ(log.count(OF_LOG_ERROR), 0) << log.dump();
}

// The six classes differ only in their program; everything else is settled
// by the constructor.
template <class Effect>
class FamilyMemberTest : public GLTest {};
using Members = ::testing::Types<ofxTuringPattern_A, ofxTuringPattern_B, ofxTuringPattern_C, ofxTuringPattern_D,
                                 ofxTuringPattern, ofxFrontSide>;
TYPED_TEST_SUITE(FamilyMemberTest, Members);

TYPED_TEST(FamilyMemberTest, ConstructorSettlesPassesFormatAndProgram) {
    // An effect with no data of its own, whose pass-loop slot is its own.
    static_assert(std::is_base_of_v<ofxFXObject, TypeParam>);
    // Equal size shows that the class adds no data members to its base.
    static_assert(sizeof(TypeParam) == sizeof(ofxFXObject));
    // The type of this member pointer names the class that declares the function. An inherited
    // runPasses would yield a pointer to a member of ofxFXObject, and the comparison would fail.
    static_assert(std::is_same_v<decltype(&TypeParam::runPasses), void (TypeParam::*)()>);
    TypeParam effect;
    EXPECT_EQ(effect.passes, 1);
    EXPECT_EQ(effect.internalFormat, GL_RGBA32F);
    EXPECT_FALSE(effect.fragmentCode.empty());
    EXPECT_TRUE(effect.vertexCode.empty());
    EXPECT_EQ(effect.fragmentCode.find("#version"), std::string::npos);
    // Declared in this order by every member.
    const auto time = effect.fragmentCode.find("uniform float time;");
    const auto mouse = effect.fragmentCode.find("uniform vec3 mouse;");
    const auto resolution = effect.fragmentCode.find("uniform vec2 resolution;");
    // These three stop the test on a missing declaration, as npos would make the order comparisons
    // below meaningless.
    ASSERT_NE(time, std::string::npos);
    ASSERT_NE(mouse, std::string::npos);
    ASSERT_NE(resolution, std::string::npos);
    EXPECT_LT(time, mouse);
    EXPECT_LT(mouse, resolution);
    EXPECT_EQ(effect.fragmentCode.find("backbuffer"), std::string::npos);
}

TYPED_TEST(FamilyMemberTest, BuildsWithOneInputBufferExactlyWhenItReadsTex0) {
    LogCapture log;
    TypeParam effect;
    EffectHarness harness(effect, 16, 8);
    // Both programOk and inputCount are read only once the harness exists, since it has the effect
    // built.
    EXPECT_TRUE(effect.programOk);
    EXPECT_EQ(log.count(OF_LOG_ERROR), 0) << log.dump();
    const bool readsInput = effect.fragmentCode.find("tex0") != std::string::npos;
    EXPECT_EQ(effect.inputCount, readsInput ? 1 : 0);
    // Only ofxTuringPattern_A may do without an input. The extra parentheses keep the macro from
    // splitting its argument at the template's comma.
    EXPECT_EQ((std::is_same_v<TypeParam, ofxTuringPattern_A>), !readsInput);
}

// Renders twice with the same time and input and the mouse in opposite corners, so that only the
// mouse could cause a difference. The comparison is exact, and a NaN in either picture fails it
// too.
TYPED_TEST(FamilyMemberTest, MouseChangesNoPixel) {
    TypeParam effect;
    EffectHarness harness(effect, 24, 14);
    ref::Image input(24, 14);
    for (int j = 0; j < 14; ++j)
        for (int i = 0; i < 24; ++i) input.at(i, j) = {0.1f * i, 0.2f * j, 1.0f, 0.5f};
    ofSetMousePosition(0, 0);
    const ref::Image first = harness.render(7.5, input);
    ofSetMousePosition(23, 13);
    const ref::Image second = harness.render(7.5, input);
    for (size_t k = 0; k < first.texels.size(); ++k)
        for (int c = 0; c < 4; ++c) ASSERT_EQ(first.texels[k][c], second.texels[k][c]) << "texel " << k;
}

}  // namespace
