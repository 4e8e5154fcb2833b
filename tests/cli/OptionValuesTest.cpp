/*
 * Pins down which texts the value parsers accept and how a refused one is reported. The parse
 * functions return an empty optional for a refusal. The read functions add the option's name and
 * limits: they store into the caller's variable on success, and otherwise leave it alone and
 * compose a message around the quoted value. The tables cover the parsing and quoting edge cases,
 * and the last test covers the messages.
 */
#include "OptionValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

// Both bounds are included, and the text must be ASCII digits from end to end: no sign, space,
// point or exponent is skipped or tolerated.
TEST(OptionValues, WholeNumbersArePlainDigitsWithinTheirBounds) {
    // An empty optional marks a refusal, which keeps it apart from a valid 0. The value
    // 18446744073709551617 is 2^64 + 1 and would wrap round to 1 in 64 bits, so it catches a
    // missing overflow check. Length by itself is no fault: 400 zeros and a 5 are still 5.
    const struct {
        std::string text;
        std::int64_t low, high;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"0", 0, 10, 0},
        {"10", 0, 10, 10},
        {"0007", 0, 10, 7},  // leading zeros are digits like any
        {"11", 0, 10, std::nullopt},
        {"0", 1, 10, std::nullopt},
        {"", 0, 10, std::nullopt},
        {"-1", 0, 10, std::nullopt},
        {"+1", 0, 10, std::nullopt},
        {" 1", 0, 10, std::nullopt},
        {"1 ", 0, 10, std::nullopt},
        {"1.0", 0, 10, std::nullopt},
        {"1e1", 0, 10, std::nullopt},
        {"0x1", 0, 10, std::nullopt},
        {"١", 0, 10, std::nullopt},  // a digit, but not an ASCII one
        // At the top of the type and past it: no overflow, only a refusal.
        {"9223372036854775807", 0, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", 0, std::numeric_limits<std::int64_t>::max(), std::nullopt},
        {"18446744073709551617", 0, std::numeric_limits<std::int64_t>::max(), std::nullopt},
        {std::string(400, '9'), 0, 10, std::nullopt},
        {std::string(400, '0') + "5", 0, 10, 5},
        // A bound below ten: the first digit may already pass it.
        {"9", 0, 4, std::nullopt},
        {"4", 0, 4, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::parseWhole(c.text, c.low, c.high), c.value) << "'" << c.text << "'";
    }
}

// Accepted are digits with at most one point, which may come first or last but not alone. The
// words and notations that C's own number parsing takes, such as "inf", "nan", "1e3" and
// hexadecimal, are refused.
TEST(OptionValues, DecimalsArePlainAndCorrectlyRounded) {
    const struct {
        std::string text;
        std::optional<double> value;
    } cases[] = {
        {"12", 12.0},
        {"0.5", 0.5},
        {".5", 0.5},
        {"3.", 3.0},
        {"0.1", 0.1},  // the nearest double, as the compiler reads it
        {"99.991666667", 99.991666667},
        {"864000", 864000.0},
        {"0." + std::string(400, '0') + "1", 0.0},  // an underflow is nothing
        {"0." + std::string(400, '3'), 1.0 / 3},
        {"", std::nullopt},
        {".", std::nullopt},
        {"1.2.3", std::nullopt},
        {"-0.5", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1e3", std::nullopt},
        {"1E3", std::nullopt},
        {"0x1p3", std::nullopt},
        {"inf", std::nullopt},
        {"infinity", std::nullopt},
        {"nan", std::nullopt},
        {"NaN", std::nullopt},
        {"1,5", std::nullopt},
        {"864000.5", std::nullopt},
        {std::string(400, '9'), std::nullopt},
        {std::string(400, '9') + ".5", std::nullopt},
        {std::string(30, '0') + "1000000", std::nullopt},
        {std::string(30, '0') + "1.5", 1.5},
    };
    for (const auto& c : cases) {
        const auto value = cli::parseDecimal(c.text, 0.0, 864000.0);
        // The doubles are compared exactly, with no tolerance, because the parser has to give the
        // nearest double: 400 threes after the point must equal 1.0 / 3.
        EXPECT_EQ(value, c.value) << "'" << c.text << "'";
    }
    // The lower bound is included as well: 0.05 is below 0.1 and refused, while "0.1" must parse
    // to the very double the bound holds.
    EXPECT_FALSE(cli::parseDecimal("0.05", 0.1, 3600.0));
    EXPECT_EQ(cli::parseDecimal("0.1", 0.1, 3600.0), 0.1);
}

// Each side follows the rules for whole numbers, so "7x05" is 7 by 5, and the separator is a
// single lower-case x.
TEST(OptionValues, SizesAreTwoSidesFromOneToTheLimit) {
    const struct {
        std::string text;
        // Zero can mark a refusal because no valid side is smaller than 1.
        int width, height;  // 0: refused
    } cases[] = {
        {"320x180", 320, 180},
        {"7x05", 7, 5},
        {"4096x1", 4096, 1},
        {"4097x1", 0, 0},
        {"1x4097", 0, 0},
        {"0x180", 0, 0},
        {"320", 0, 0},
        {"320x", 0, 0},
        {"x180", 0, 0},
        {"x", 0, 0},
        {"", 0, 0},
        {"320X180", 0, 0},
        {"320 x180", 0, 0},
        {"-4x3", 0, 0},
        {"320x180x2", 0, 0},
        {"99999999999999999999x1", 0, 0},
    };
    for (const auto& c : cases) {
        const auto size = cli::parseSize(c.text);
        EXPECT_EQ(size.has_value(), c.width > 0) << "'" << c.text << "'";
        // Guards the access to the optional, and skips the comparison with the zeros of a row that
        // should have been refused.
        if (size && c.width > 0) {
            EXPECT_EQ(size->width, c.width) << c.text;
            EXPECT_EQ(size->height, c.height) << c.text;
        }
    }
}

// Up to 40 bytes are shown whole; a 41st turns into "...". Control characters and bytes outside
// ASCII become escapes, and quotes and backslashes are escaped too, so the quoted text can be read
// back without doubt.
TEST(OptionValues, ABadValueIsQuotedVisiblyAndCut) {
    // The row with a null byte gives its length, 3, because a string built from the bare literal
    // would end at that byte.
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"", "''"},
        {"x", "'x'"},
        {"two words", "'two words'"},
        {std::string(40, 'a'), "'" + std::string(40, 'a') + "'"},
        {std::string(41, 'a'), "'" + std::string(40, 'a') + "...'"},
        // Nothing that breaks the line or reaches the terminal raw.
        {"a\nb\tc\rd", "'a\\nb\\tc\\x0dd'"},
        {"\x1b[2J", "'\\x1b[2J'"},
        {std::string("a\0b", 3), "'a\\x00b'"},
        {"\x7f", "'\\x7f'"},
        {"caf\xc3\xa9", "'caf\\xc3\\xa9'"},
        {"it's \\", "'it\\'s \\\\'"},
        // The cut counts the value's bytes, not the escapes'.
        {std::string(50, '\n'), "'" + [] {
             // Builds the 40 visible escapes, 80 characters in all, that stand for the first 40 of
             // 50 newlines.
             std::string s;
             for (int i = 0; i < 40; ++i) s += "\\n";
             return s;
         }() + "...'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::quoted(c.text), c.shown);
    }
}

TEST(OptionValues, ReadersSayWhatTheOptionTakes) {
    std::string error;
    // Starts outside the accepted range of 1 to 1000, so that a value stored by mistake would
    // show.
    std::int64_t whole = -1;
    EXPECT_FALSE(cli::readWhole("--fps", "1001", 1, 1000, whole, &error));
    EXPECT_EQ(error, "--fps takes a whole number from 1 to 1000, not '1001'");
    EXPECT_EQ(whole, -1) << "a refused value changes nothing";
    // An accepted value needs no place for an error.
    EXPECT_TRUE(cli::readWhole("--fps", "25", 1, 1000, whole, nullptr));
    EXPECT_EQ(whole, 25);

    double decimal = -1;
    EXPECT_FALSE(cli::readDecimal("--frame-limit", "nan", 0.1, 3600, "seconds", decimal, &error));
    EXPECT_EQ(error, "--frame-limit takes a number of seconds from 0.1 to 3600, not 'nan'");
    // With an empty unit the message drops "of seconds" and reads "a number from". The bounds are
    // printed without trailing zeros.
    EXPECT_FALSE(cli::readDecimal("x", "-1", 0, 1.5, "", decimal, &error));
    EXPECT_EQ(error, "x takes a number from 0 to 1.5, not '-1'");
    EXPECT_EQ(decimal, -1);

    cli::Size size{5, 5};
    // The newline at the end has to come out as an escape, or the message would take two lines.
    EXPECT_FALSE(cli::readSize("--size", "4097x1\n", size, &error));
    EXPECT_EQ(error, "--size takes WIDTHxHEIGHT, each from 1 to 4096, not '4097x1\\n'");
    EXPECT_EQ(size.width, 5);
}

}  // namespace
