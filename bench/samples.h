#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// The sample at fraction (0 the least, 0.5 the median, 1 the most) of the
// sorted samples, the nearest rank; 0 with none.
inline double percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0.0;
    std::sort(samples.begin(), samples.end());
    const std::size_t index = std::min(samples.size() - 1, std::size_t(fraction * double(samples.size() - 1) + 0.5));
    return samples[index];
}
