#pragma once
#include <cstddef>
#include <vector>

// Repeated measurements of one quantity.
class Samples {
public:
    void add(double value) { values.push_back(value); }
    // 0 when empty; the mean of the two middle values for an even count.
    double median() const;
    double min() const;
    double max() const;
    // max - min: how far repetitions of the same measurement strayed.
    double spread() const { return max() - min(); }
    std::size_t size() const { return values.size(); }

private:
    std::vector<double> values;
};
