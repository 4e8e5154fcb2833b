/*
 * Collects lines under numbered sections and echoes them to stderr at once; print() writes them
 * again in number order. Rows, notes and failures go to the section opened last. A line that comes
 * before any section gets a section 0 of its own, which sorts ahead of the positive numbers.
 */
#include "BenchTable.h"

#include <algorithm>
#include <cstdarg>

void BenchTable::section(int number, const std::string& title) {
    sections.push_back({number, {}});
    add(format("%d. %s", number, title.c_str()));
}

void BenchTable::row(const std::string& what, const std::string& value, const std::string& goal) {
    std::string line = format("   %-52s %-26s %s", what.c_str(), value.c_str(), goal.empty() ? "" : ("goal: " + goal).c_str());
    // An empty goal leaves the padding of the value column at the end of the line.
    line.erase(line.find_last_not_of(' ') + 1);
    add(line);
}

void BenchTable::note(const std::string& text) { add("   (" + text + ")"); }

void BenchTable::failed(const std::string& what, const std::string& why) {
    row(what, "not measured: " + why);
    failures.push_back(what + " (" + why + ")");
}

void BenchTable::add(const std::string& line) {
    if (sections.empty()) sections.push_back({0, {}});
    sections.back().lines.push_back(line);
    std::fprintf(stderr, "%s\n", line.c_str());
}

void BenchTable::print(std::FILE* out) const {
    std::vector<Section> ordered = sections;
    // Stable, so that sections with the same number keep the order they were opened in.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Section& a, const Section& b) { return a.number < b.number; });
    for (const Section& s : ordered) {
        for (const std::string& line : s.lines) std::fprintf(out, "%s\n", line.c_str());
    }
    std::fflush(out);
}

std::string BenchTable::format(const char* pattern, ...) {
    // Longer text is cut to 511 characters.
    char text[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}
