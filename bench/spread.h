#pragma once

#include <algorithm>
#include <vector>

// The median and 99th percentile of one run's samples, as the benchmarks report them.
struct Spread
{
    double median;
    double p99;
};

inline Spread spread(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2],
            samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}
