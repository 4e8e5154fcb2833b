// Hours of the piece in a few minutes: the real chain at a small size, its
// clock driven in half-second steps from the start past 10,000 s.

#include "ChainGLTest.h"
#include "ofApp.h"
#include "ofClock.h"
#include "ofGLObject.h"
#include "ofGraphics.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kFrames = 20'000;
constexpr std::uint64_t kStepNanos = 500'000'000;
constexpr int kWarmUp = 2'000;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAsan = true;  // its quarantine holds freed memory: RSS grows by design
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif
#else
constexpr bool kUnderAsan = false;
#endif

long residentKiB() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::array<int, ofGLKindCount> liveObjects() {
    std::array<int, ofGLKindCount> n{};
    for (int k = 0; k < ofGLKindCount; ++k) n[k] = ofGLLiveObjectCount(static_cast<ofGLKind>(k));
    return n;
}

class LongRun : public ChainGLTest {};

// Passes the overlay's holes (from about 57 s), the pattern's zoom pole
// (near 1570.8 s) and all black (from 10,000 s) on the way.
TEST_F(LongRun, TwentyThousandFramesStayFlatAndErrorFree) {
    LogCapture log;
    {
        auto app = std::make_unique<ofApp>();
        app->width = 32;
        app->height = 18;
        app->allocateEffects();
        ASSERT_EQ(ofGetGLError(), 0u);
        const auto objects = liveObjects();

        long settled = 0, highest = 0;
        int errorFrames = 0;
        for (int frame = 1; frame <= kFrames; ++frame) {
            clock->set(static_cast<std::uint64_t>(frame) * kStepNanos);
            app->update();
            app->draw();
            if (unsigned e = ofGetGLError(); e != 0 && ++errorFrames <= 5) {
                ADD_FAILURE() << "GL error 0x" << std::hex << e << std::dec << " at " << frame * 0.5 << " s";
            }
            if (frame == kWarmUp) settled = residentKiB();
            if (frame > kWarmUp) highest = std::max(highest, residentKiB());
        }
        EXPECT_EQ(errorFrames, 0);
        EXPECT_EQ(liveObjects(), objects) << "frames create or drop no GL objects";
        if (!kUnderAsan) {
            EXPECT_LT(highest - settled, 4 * 1024) << "resident KiB after warm-up " << settled << ", at most " << highest;
        }
    }
    EXPECT_EQ(log.count(OF_LOG_ERROR), 0) << log.dump();
    EXPECT_EQ(log.count(OF_LOG_WARNING), 0) << log.dump();
}

} // namespace
