#include "ProgressBar.h"

#include <string>

ProgressBar::ProgressBar(std::int64_t total, bool enabled, std::FILE* out)
    : total(total), enabled(enabled), out(out), started(std::chrono::steady_clock::now()) {}

std::string ProgressBar::format(std::int64_t done, std::int64_t total, double seconds, int width) {
    const double fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    const int filled = static_cast<int>(fraction * width);
    std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                      std::string(static_cast<std::size_t>(width - filled), '.') + "]";
    char text[160];
    if (done > 0 && seconds > 0) {
        const double fps = static_cast<double>(done) / seconds;
        const long long left = static_cast<long long>(static_cast<double>(total - done) / fps + 0.5);
        std::snprintf(text, sizeof text, " %lld/%lld frames  %.2f fps  %lld:%02lld:%02lld left",
                      static_cast<long long>(done), static_cast<long long>(total), fps, left / 3600,
                      left / 60 % 60, left % 60);
    } else {
        std::snprintf(text, sizeof text, " %lld/%lld frames", static_cast<long long>(done),
                      static_cast<long long>(total));
    }
    return bar + text;
}

void ProgressBar::update(std::int64_t done) {
    if (!enabled) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn && done < total && now - lastDrawn < std::chrono::milliseconds(200)) return;
    const double seconds = std::chrono::duration<double>(now - started).count();
    std::fprintf(out, "\r%s\033[K", format(done, total, seconds).c_str());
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
