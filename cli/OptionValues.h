#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The values the programs' options take, read one way everywhere: plain
// digits, bounded, so that no text can overflow a conversion or ask for
// something absurd, and a refused value quoted back the same way in every
// program.
namespace cli {

// The largest side of a render size or a window. Room for twice the piece's
// size; the chain holds seventeen float buffers of the render size, over
// 4 GB at 4096 x 4096 already, so a typo must not ask for tens of gigabytes.
constexpr int maxSide = 4096;

struct Size {
    int width = 0;
    int height = 0;
};

// A value as a message shows it: in single quotes, cut after 40 bytes
// ("..." marks the cut), and every byte that is not printable ASCII, a
// backslash or a quote written as an escape (\n, \t, \xHH, \\, \'), so that
// a hostile value can neither break the line nor reach the terminal raw.
std::string quoted(std::string_view text);

// Digits only (leading zeros allowed): no sign, space, point or exponent.
// Empty when malformed or outside [low, high], however many digits.
std::optional<std::int64_t> parseWhole(std::string_view text, std::int64_t low, std::int64_t high);

// Plain decimals only ("12", "0.5", ".5", "3."): no sign, space, exponent,
// hex, inf or nan. Correctly rounded; any number of digits after the point.
// Empty when malformed or outside [low, high].
std::optional<double> parseDecimal(std::string_view text, double low, double high);

// "WIDTHxHEIGHT", each a whole number from 1 to maxSide.
std::optional<Size> parseSize(std::string_view text);

// The same, for an option called `name`: false with *error saying what the
// option takes and quoting what it got, the one message for a malformed
// value and one out of range alike. `unit` names what a number counts
// ("seconds"), or is empty.
bool readWhole(const std::string& name, std::string_view text, std::int64_t low, std::int64_t high,
               std::int64_t& out, std::string* error);
bool readDecimal(const std::string& name, std::string_view text, double low, double high, const char* unit,
                 double& out, std::string* error);
bool readSize(const std::string& name, std::string_view text, Size& out, std::string* error);
// Each side from low to high, within 1 to maxSide.
bool readSize(const std::string& name, std::string_view text, int low, int high, Size& out, std::string* error);

// Sets *error (when given) and returns false: `return refuse(error, "...")`.
bool refuse(std::string* error, const std::string& message);

}  // namespace cli
