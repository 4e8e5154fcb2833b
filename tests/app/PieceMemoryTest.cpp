#include "ChainGLTest.h"
#include "FoglinePiece.h"
#include "ofApp.h"
#include "ofContentOrigin.h"

#include <memory>

namespace {

class PieceMemoryTest : public ChainGLTest, public ::testing::WithParamInterface<bool> {};

// What the tracking sees of the chain is what the piece declares: the
// picture after update u depends on updates u - 5 to u, whether a run
// starts at update 1 or later, with all twelve passes drawn or six left out.
TEST_P(PieceMemoryTest, FoglineRemembersTheFiveUpdatesItDeclares) {
    const ofxPieceMemory declared = foglinePiece().memory;
    ASSERT_EQ(declared.kind, ofxPieceMemory::Kind::lastUpdates);
    for (const std::int64_t first : {std::int64_t{1}, std::int64_t{40}}) {
        ofSetOriginFirstUpdate(first);
        auto app = std::make_unique<ofApp>();
        app->width = 40;
        app->height = 24;
        app->skipUnusedPasses = GetParam();
        app->allocateEffects();
        for (std::int64_t u = first; u < first + 12; ++u) {
            ofSetOriginUpdate(u);
            clock->set(static_cast<std::uint64_t>(u) * 16'666'667ull);
            app->update();
            const std::int64_t origin = app->frontSide.pair.target->getContentOrigin();
            if (u - first >= declared.updates) {
                EXPECT_EQ(u - origin, declared.updates) << "update " << u << " of a run from " << first;
            } else {
                // Still showing what the run's set-up stands in for.
                EXPECT_EQ(origin, first - 1) << "update " << u << " of a run from " << first;
            }
        }
        ofSetOriginUpdate(OF_ORIGIN_NONE);
        ofSetOriginFirstUpdate(1);
    }
}

INSTANTIATE_TEST_SUITE_P(Passes, PieceMemoryTest, ::testing::Values(false, true));

}  // namespace
