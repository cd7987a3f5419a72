#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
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

inline double millis(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// A table row of samples in milliseconds: "| what | median / p99 ms | target |".
inline void millisRow(const char *what, const std::vector<double> &samples, const char *target)
{
    const Spread s = spread(samples);
    std::printf("| %s | %.3f / %.3f ms | %s |\n", what, s.median, s.p99, target);
    std::fflush(stdout);
}
