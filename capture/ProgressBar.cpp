/*
 * Draws progress by rewriting one terminal line. update() decides whether a redraw is due, asks
 * for the terminal's current width and prints what format() builds from it. clear() wipes the line
 * and forgets that it was drawn, so the next update() draws at once.
 */
#include "ProgressBar.h"

#include <algorithm>
#include <string>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int widestBar = 30;
constexpr int narrowestBar = 10;
constexpr int assumedColumns = 80;  // when the terminal does not say
constexpr auto redrawInterval = std::chrono::milliseconds(200);

} // namespace

ProgressBar::ProgressBar(std::int64_t total, bool enabled, std::FILE* out)
    : total(total), enabled(enabled), out(out), started(std::chrono::steady_clock::now()) {}

std::string ProgressBar::format(std::int64_t done, std::int64_t total, double seconds, int columns) {
    const int room = columns - 1;
    if (room <= 0) return {};
    char counts[64];
    std::snprintf(counts, sizeof counts, " %lld/%lld", static_cast<long long>(done), static_cast<long long>(total));
    std::string text = std::string(counts) + " frames";
    if (done > 0 && seconds > 0) {
        const double fps = static_cast<double>(done) / seconds;
        // Adding 0.5 rounds to the nearest second: 30 of 120 frames in 10 s is 3 fps, so 90 frames
        // remain and "0:00:30 left" is shown.
        const long long left = static_cast<long long>(static_cast<double>(total - done) / fps + 0.5);
        char rate[96];
        std::snprintf(rate, sizeof rate, "  %.2f fps  %lld:%02lld:%02lld left", fps, left / 3600, left / 60 % 60,
                      left % 60);
        text += rate;
    }
    // The details give way first, then the bar, then the counts are cut.
    if (static_cast<int>(text.size()) + narrowestBar + 2 > room) text = counts;
    // The 2 is for the brackets. At 80 columns room is 79, so a 40-character text leaves 37,
    // capped to 30.
    const int barWidth = std::min(widestBar, room - static_cast<int>(text.size()) - 2);
    if (barWidth < narrowestBar) return text.substr(text[0] == ' ' ? 1 : 0, static_cast<std::size_t>(room));
    // A total of zero shows a full bar instead of dividing by zero.
    const double fraction = total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0) : 1.0;
    const int filled = static_cast<int>(fraction * barWidth);
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(barWidth - filled), '.') + "]" + text;
}

int ProgressBar::terminalColumns() const {
    winsize size{};
    if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return assumedColumns;
}

void ProgressBar::update(std::int64_t done) {
    if (!enabled) return;
    const auto now = std::chrono::steady_clock::now();
    // The first draw and any with done at total skip the interval, so the final state always
    // appears.
    if (drawn && done < total && now - lastDrawn < redrawInterval) return;
    const double seconds = std::chrono::duration<double>(now - started).count();
    // The escape erases to the end of the line, which removes the tail of a longer earlier text.
    std::fprintf(out, "\r%s\033[K", format(done, total, seconds, terminalColumns()).c_str());
    std::fflush(out);
    lastDrawn = now;
    drawn = true;
}

void ProgressBar::clear() {
    if (!enabled || !drawn) return;
    std::fprintf(out, "\r\033[K");
    std::fflush(out);
    drawn = false;
}
