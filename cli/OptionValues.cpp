/*
 * Checks option text against bounds and turns it into numbers and sizes, or into one line of
 * refusal. The parsers judge the text alone and return empty on failure. The readers call them,
 * pass the worded message through refuse, and write the result only on success, so a refused
 * option leaves the caller's value as it was. A size is split at its x and goes through the
 * whole-number parser twice. No state is kept between calls.
 */
#include "OptionValues.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

namespace cli {

namespace {

// Long enough to show what was meant, short enough for one line.
constexpr std::size_t quotedLength = 40;
// Significant digits before the point beyond which no accepted decimal
// lies: the decision is made on the text, so no conversion can overflow.
constexpr std::size_t maxDecimalDigits = 15;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// %.15g drops trailing zeros, so a bound of 30.0 shows as 30 and 0.5 as 0.5.
std::string decimalText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

}  // namespace

std::string quoted(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "'";
    for (std::size_t i = 0; i < text.size() && i < quotedLength; ++i) {
        // Unsigned, so that bytes from 0x80 up stay positive and both halves index inside hex.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\' || c == '\'') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            // High half first: byte 0x1b becomes \x1b.
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    // The cut counts bytes of the input, not of the escaped output, which can be four times as
    // long.
    if (text.size() > quotedLength) out += "...";
    return out + "'";
}

std::optional<std::int64_t> parseWhole(std::string_view text, std::int64_t low, std::int64_t high) {
    assert(low >= 0 && low <= high);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (!isDigit(c)) return std::nullopt;
        const int digit = c - '0';
        // Past the bound already: any more digits only make it larger.
        if (value > (high - digit) / 10) return std::nullopt;
        // Cannot overflow after the test above: with high 4096, "4097" stops at value 409, since
        // (4096 - 7) / 10 is 408.
        value = value * 10 + digit;
    }
    // The check against high still matters for bounds below 9: with high 5, digit 9 passes the
    // loop because -4 / 10 truncates to 0.
    if (value < low || value > high) return std::nullopt;
    return value;
}

std::optional<double> parseDecimal(std::string_view text, double low, double high) {
    assert(low >= 0 && low <= high && high < 1e15);
    bool digits = false;
    bool point = false;
    std::size_t integerDigits = 0;  // significant ones, before the point
    for (char c : text) {
        if (isDigit(c)) {
            digits = true;
            // Leading zeros do not count, so "007.5" has one digit here and "0.5" none.
            if (!point && (integerDigits > 0 || c != '0')) ++integerDigits;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    // Refuses empty text and a lone point. Sixteen digits mean at least 1e15, which is above any
    // high the assert admits.
    if (!digits || integerDigits > maxDecimalDigits) return std::nullopt;
    // The text is now a plain decimal, which strtod converts correctly
    // rounded (the desktop's and the web build's C libraries alike); an
    // underflow, hundreds of zeros after the point, gives zero or nearly.
    const std::string plain(text);
    // strtod needs the terminating null that a string_view need not have, hence the copy.
    const double value = std::strtod(plain.c_str(), nullptr);
    if (!(value >= low && value <= high)) return std::nullopt;
    return value;
}

std::optional<Size> parseSize(std::string_view text) {
    // Splits at the first x; in "64x64x64" the second one lands in the height and fails as a
    // non-digit.
    const auto x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const auto width = parseWhole(text.substr(0, x), 1, maxSide);
    const auto height = parseWhole(text.substr(x + 1), 1, maxSide);
    if (!width || !height) return std::nullopt;
    return Size{static_cast<int>(*width), static_cast<int>(*height)};
}

bool readWhole(const std::string& name, std::string_view text, std::int64_t low, std::int64_t high,
               std::int64_t& out, std::string* error) {
    const auto value = parseWhole(text, low, high);
    if (!value) {
        return refuse(error, name + " takes a whole number from " + std::to_string(low) + " to " +
                                 std::to_string(high) + ", not " + quoted(text));
    }
    out = *value;
    return true;
}

bool readDecimal(const std::string& name, std::string_view text, double low, double high, const char* unit,
                 double& out, std::string* error) {
    const auto value = parseDecimal(text, low, high);
    if (!value) {
        // unit is dereferenced, so it must be an empty string and not null when there is none.
        const std::string what = *unit ? std::string("a number of ") + unit : std::string("a number");
        return refuse(error, name + " takes " + what + " from " + decimalText(low) + " to " + decimalText(high) +
                                 ", not " + quoted(text));
    }
    out = *value;
    return true;
}

bool readSize(const std::string& name, std::string_view text, Size& out, std::string* error) {
    return readSize(name, text, 1, maxSide, out, error);
}

bool readSize(const std::string& name, std::string_view text, int low, int high, Size& out, std::string* error) {
    const auto size = parseSize(text);
    // parseSize has already held both sides to 1..maxSide, so low and high can narrow that range
    // but not widen it.
    if (!size || size->width < low || size->height < low || size->width > high || size->height > high) {
        return refuse(error, name + " takes WIDTHxHEIGHT, each from " + std::to_string(low) + " to " +
                                 std::to_string(high) + ", not " + quoted(text));
    }
    out = *size;
    return true;
}

bool refuse(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

}  // namespace cli
