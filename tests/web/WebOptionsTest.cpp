/*
 * Checks how the parameters of the page's address become a size and, if asked for, a still frame.
 * For stills the command line parser is the reference: the helpers build the matching
 * CaptureOptions and list its update times, and both sides must agree to the nanosecond. Bad input
 * is checked by a fragment of the error text and by the width staying as it was.
 */
#include "WebOptions.h"

#include <gtest/gtest.h>

namespace {

// Completes the timing options to a full command line for a single frame. The check is an EXPECT
// because an ASSERT cannot be used in a function that returns a value.
CaptureOptions capture(const std::vector<std::string>& timing) {
    std::vector<std::string> args = timing;
    args.insert(args.end(), {"--frames", "1", "--png", "d"});
    CaptureOptions options;
    std::string error;
    EXPECT_TRUE(CaptureOptions::parse(args, options, &error)) << error;
    return options;
}

std::vector<std::uint64_t> captureTimes(const CaptureOptions& o) {
    std::vector<std::uint64_t> times;
    const ofxTimeline t = o.timeline();
    // The last update is included, so a first update of 55 and a last of 60 give six times.
    for (std::int64_t u = t.firstUpdate(); u <= t.lastUpdate(); ++u) times.push_back(t.updateTimeNanos(u));
    return times;
}

}  // namespace

// A still frame runs exactly the updates, at exactly the clock times, that
// fogline-capture runs for its first frame from the same place.
TEST(WebOptions, StillFramesAreTimedAsTheCaptureTimesItsFirstFrame) {
    // Each row names the same place twice, once for the page and once for the command line. The
    // value, capture[1], labels the row in a failure.
    const struct {
        WebOptions::Parameters page;
        std::vector<std::string> capture;
    } cases[] = {
        {{{"frame", "59"}}, {"--first-frame", "59"}},
        {{{"frame", "0"}}, {"--first-frame", "0"}},  // fewer than five updates lie before
        {{{"frame", "0002"}}, {"--first-frame", "2"}},
        {{{"start", "1"}}, {"--start", "1"}},
        {{{"start", "0.1"}}, {"--start", "0.1"}},
        {{{"start", ".5"}}, {"--start", ".5"}},
        {{{"start", "99.991666667"}}, {"--start", "99.991666667"}},
        {{{"start", "864000"}}, {"--start", "864000"}},
        // As many digits as the capture reads, however many.
        {{{"start", "0.0000000001"}}, {"--start", "0.0000000001"}},
    };
    for (const auto& c : cases) {
        WebOptions options;
        std::string error;
        ASSERT_TRUE(WebOptions::parse(c.page, options, &error)) << c.capture[1] << ": " << error;
        // An ASSERT, as the next lines read through the optional.
        ASSERT_TRUE(options.still.has_value());
        const CaptureOptions expected = capture(c.capture);
        EXPECT_EQ(options.still->timeline().startFrame(), expected.timeline().startFrame()) << c.capture[1];
        EXPECT_EQ(options.updateTimes(), captureTimes(expected)) << c.capture[1];
    }
    WebOptions frame59;
    std::string error;
    ASSERT_TRUE(WebOptions::parse({{"frame", "59"}}, frame59, &error));
    // Updates 55 to 60, the last at 59/60 s.
    ASSERT_EQ(frame59.updateTimes().size(), 6u);
    // 59/60 of 1000000000 ns is 983333333.3, and the fraction is dropped.
    EXPECT_EQ(frame59.updateTimes().back(), 983333333u);
}

TEST(WebOptions, SizeAndThePlainPiece) {
    WebOptions options;
    std::string error;
    // No parameters at all is a valid address: it asks for no still, hence no update times.
    ASSERT_TRUE(WebOptions::parse({}, options, &error));
    EXPECT_FALSE(options.still.has_value());
    EXPECT_TRUE(options.updateTimes().empty());
    EXPECT_EQ(options.width, 1920);
    EXPECT_EQ(options.height, 1080);

    ASSERT_TRUE(WebOptions::parse({{"size", "320x180"}}, options, &error)) << error;
    EXPECT_EQ(options.width, 320);
    EXPECT_EQ(options.height, 180);
    EXPECT_FALSE(options.still.has_value());
}

TEST(WebOptions, RejectedAddressesNameTheProblem) {
    // The expected text is only a fragment of the message: some rows fix the rule it names, others
    // how the refused value is quoted. The 400 nines must come out ending in dots, and the value
    // with a null byte is built with its length, as a plain literal would stop at that byte.
    const struct {
        WebOptions::Parameters page;
        std::string expected;
    } cases[] = {
        {{{"frame", "soon"}}, "frame takes a whole number"},
        {{{"frame", ""}}, "not ''"},  // given empty is malformed, not absent
        {{{"start", ""}}, "start takes a number of seconds from 0 to 864000, not ''"},
        {{{"size", ""}}, "size takes WIDTHxHEIGHT, each from 1 to 4096, not ''"},
        {{{"frame", "-1"}}, "'-1'"},
        {{{"frame", "1.5"}}, "'1.5'"},
        {{{"frame", "51840000001"}}, "frame takes"},
        {{{"frame", std::string(400, '9')}}, "...'"},
        {{{"start", "1e3"}}, "start takes a number of seconds"},
        {{{"start", "-2"}}, "'-2'"},
        {{{"start", "."}}, "'.'"},
        {{{"start", "1.2.3"}}, "'1.2.3'"},
        {{{"start", "864000.5"}}, "from 0 to 864000"},
        {{{"frame", "1"}, {"start", "1"}}, "either frame or start"},
        {{{"size", "320"}}, "size takes WIDTHxHEIGHT"},
        {{{"size", "0x180"}}, "'0x180'"},
        {{{"size", "320x"}}, "'320x'"},
        {{{"size", "4097x8"}}, "'4097x8'"},
        {{{"size", "320x180x2"}}, "'320x180x2'"},
        // Only the names it reads, as written, each once: a mistake in a
        // name must not play the whole piece instead of a still.
        {{{"Frame", "1"}}, "no parameter 'Frame' (only frame, start and size)"},
        {{{"frmae", "1"}}, "no parameter 'frmae'"},
        {{{"size", "64x36"}, {"fps", "30"}}, "no parameter 'fps'"},
        {{{"frame\n", "1"}}, "no parameter 'frame\\n'"},
        {{{"frame", "1"}, {"frame", "2"}}, "frame given more than once"},
        {{{"size", "64x36"}, {"size", "64x36"}}, "size given more than once"},
        // A decoded %00 or control character stays in the value, refused and
        // shown, never cutting it short.
        {{{"frame", std::string("1\0", 2)}}, "not '1\\x00'"},
        {{{"size", "64x36\r"}}, "not '64x36\\x0d'"},
        {{{"start", "1\x7f"}}, "not '1\\x7f'"},
    };
    for (const auto& c : cases) {
        WebOptions options;
        // 5 is neither the default nor a width in the table, so a write shows. With size 64x36
        // followed by the unknown fps, storing the size before the name is refused would leave 64
        // here.
        options.width = 5;
        std::string error;
        EXPECT_FALSE(WebOptions::parse(c.page, options, &error)) << c.expected;
        EXPECT_NE(error.find(c.expected), std::string::npos) << "'" << error << "' lacks '" << c.expected << "'";
        EXPECT_EQ(options.width, 5) << "a refused address changes nothing";
    }
}
