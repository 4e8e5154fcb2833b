#include "FxTestSupport.h"
#include "ofContentOrigin.h"
#include "ofxFXObject.h"

#include <functional>
#include <string>
#include <vector>

namespace {

class Effect : public ofxFXObject {
public:
    explicit Effect(const char* code, std::function<void(ofShader&)> uniforms = {}) : extra(std::move(uniforms)) {
        internalFormat = GL_RGBA32F;
        fragmentCode = code;
    }
    void onPassUniforms() override {
        if (extra) extra(program);
    }
    std::function<void(ofShader&)> extra;
};

const char* const timeOnly = R"(
uniform float time;
void main() { gl_FragColor = vec4(fract(time), 0.0, 0.0, 1.0); }
)";

// Reads its input 0 and the time.
const char* const withInput = R"(
uniform sampler2D tex0;
uniform float time;
uniform vec2 resolution;
void main() { gl_FragColor = 0.9 * texture2D(tex0, gl_FragCoord.xy / resolution) + vec4(0.1 * fract(time)); }
)";

const char* const withLevel = R"(
uniform float level;
void main() { gl_FragColor = vec4(level, 0.0, 0.0, 1.0); }
)";

constexpr int side = 8;

// Updates first to last of a run, each with its origin set; what `step`
// leaves in `shown` after each, as origins.
std::vector<std::int64_t> origins(std::int64_t first, std::int64_t last, const std::function<void()>& setup,
                                  const std::function<void(std::int64_t)>& step, const ofFbo* const& shown) {
    ofSetOriginFirstUpdate(first);
    setup();
    std::vector<std::int64_t> seen;
    for (std::int64_t u = first; u <= last; ++u) {
        ofSetOriginUpdate(u);
        step(u);
        seen.push_back(shown->getContentOrigin());
    }
    ofSetOriginUpdate(OF_ORIGIN_NONE);
    ofSetOriginFirstUpdate(1);
    return seen;
}

class ContentOriginTest : public FxTest {};

TEST_F(ContentOriginTest, APictureOfTheTimeComesFromItsOwnUpdate) {
    Effect effect(timeOnly);
    const ofFbo* shown = nullptr;
    const auto seen = origins(
        7, 10, [&] { effect.allocate(side, side); },
        [&](std::int64_t) {
            effect.runPasses();
            shown = effect.pair.target;
        },
        shown);
    // The first run after allocate() shows the still-black buffer: what
    // set-up left, which stands for update 6's.
    EXPECT_EQ(seen, (std::vector<std::int64_t>{6, 8, 9, 10}));
}

TEST_F(ContentOriginTest, FeedbackReachesBackToTheStartOrToWhatARunSkipped) {
    // The last frame copied into the input: every frame depends on the first.
    Effect effect(withInput);
    const ofFbo* shown = nullptr;
    auto step = [&](std::int64_t) {
        effect.setInput(effect.getTexture(), 0);
        effect.runPasses();
        shown = effect.pair.target;
    };
    auto setup = [&] { effect.allocate(side, side); };
    EXPECT_EQ(origins(1, 4, setup, step, shown), (std::vector<std::int64_t>{0, 0, 0, 0}));
    // Started at update 20, its set-up buffers stand for update 19's.
    EXPECT_EQ(origins(20, 23, setup, step, shown), (std::vector<std::int64_t>{19, 19, 19, 19}));
}

TEST_F(ContentOriginTest, AnInputFilledInSetUpIsNoDependency) {
    Effect effect(withInput);
    const ofTexture picture = filledTexture(side, side, {0.5f, 0.25f, 0.0f, 1.0f});
    const ofFbo* shown = nullptr;
    const auto seen = origins(
        30, 32,
        [&] {
            effect.allocate(side, side);
            effect.setInput(picture, 0);
        },
        [&](std::int64_t) {
            effect.runPasses();
            shown = effect.pair.target;
        },
        shown);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{29, 31, 32}));
}

TEST_F(ContentOriginTest, AUniformLeftFromAnEarlierUpdateIsADependency) {
    std::int64_t update = 0;
    // The level is given only in update 3 and stays in the program after.
    Effect effect(withLevel, [&](ofShader& program) {
        if (update == 3) program.setUniform1f("level", 0.5f);
    });
    const ofFbo* shown = nullptr;
    const auto seen = origins(
        1, 6, [&] { effect.allocate(side, side); },
        [&](std::int64_t u) {
            update = u;
            effect.runPasses();
            shown = effect.pair.target;
        },
        shown);
    // Before update 3 it holds its initial value, from the start.
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 0, 3, 3, 3, 3}));
}

TEST_F(ContentOriginTest, AnEffectReadingAnotherBeforeItRunsIsOneUpdateBehind) {
    Effect upstream(timeOnly);
    Effect downstream(withInput);
    const ofFbo* shown = nullptr;
    const auto seen = origins(
        10, 13,
        [&] {
            upstream.allocate(side, side);
            downstream.allocate(side, side);
        },
        [&](std::int64_t) {
            downstream.setInput(upstream.getTexture(), 0);
            downstream.runPasses();
            upstream.runPasses();
            shown = downstream.pair.target;
        },
        shown);
    // Update 11 reads the upstream's first result, its still-black buffer:
    // update 9's, as is what the downstream shows after update 10.
    EXPECT_EQ(seen, (std::vector<std::int64_t>{9, 9, 11, 12}));
}

TEST_F(ContentOriginTest, ABlendedOrPartialDrawKeepsWhatItDrewOver) {
    Effect effect(timeOnly);
    ofFbo canvas;
    canvas.allocate(side, side, GL_RGBA32F);
    const ofFbo* shown = &canvas;
    const auto seen = origins(
        5, 7,
        [&] {
            effect.allocate(side, side);
            canvas.begin();
            ofClear(0.0f, 0.0f, 0.0f, 255.0f);
            canvas.end();
        },
        [&](std::int64_t u) {
            effect.runPasses();
            canvas.begin();
            if (u == 5) {
                ofDisableBlendMode();
                effect.draw(0, 0);  // draws with blending: keeps what was there
            } else if (u == 6) {
                ofClear(0.0f, 0.0f, 0.0f, 255.0f);
                effect.draw(0, 0);
            } else {
                ofDisableBlendMode();
                effect.getTexture().draw(0, 0, side / 2, side);  // half the canvas
            }
            canvas.end();
        },
        shown);
    // Update 5 blends in the effect's still-black buffer (update 4's); the
    // clear in 6 replaces everything, and half a canvas keeps the rest.
    EXPECT_EQ(seen, (std::vector<std::int64_t>{4, 6, 6}));
}

}  // namespace
