#pragma once
#include <cstdio>
#include <string>
#include <vector>

// The result table: numbered sections of rows (what was measured, its value,
// its goal). Sections are measured in whatever order suits, shown on stderr
// as they come, and printed in number order at the end.
class BenchTable {
public:
    void section(int number, const std::string& title);
    void row(const std::string& what, const std::string& value, const std::string& goal = "");
    void note(const std::string& text);
    // A row that could not be measured: shown as such, and remembered, so
    // that the benchmark ends with a failure naming it.
    void failed(const std::string& what, const std::string& why);
    const std::vector<std::string>& unmeasured() const { return failures; }
    void print(std::FILE* out) const;

    // printf-style formatting into a string.
    static std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

private:
    struct Section {
        int number;
        std::vector<std::string> lines;
    };
    void add(const std::string& line);

    std::vector<Section> sections;
    std::vector<std::string> failures;
};
