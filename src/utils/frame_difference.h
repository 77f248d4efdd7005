#pragma once

#include "platform/frame.h"

#include <cstdint>
#include <vector>

// Counts the pixels that differ between two frames of the same size: a pixel
// has changed when its red, green or blue value differs by more than 5. The
// padding byte is ignored. One pass over both frames, no allocation.
class FrameDifference
{
public:
    static constexpr int channel_tolerance = 5;

    // The vector instructions used: the best the processor has, unless a
    // test asks for one in particular.
    enum class Method { best, portable, sse2, avx2 };
    static bool supported(Method method);

    // Throws std::invalid_argument when the frames differ in size, and
    // std::logic_error for a method that the processor lacks.
    static std::uint64_t count_changed_pixels(const Frame& a, const Frame& b, Method method = Method::best);
    // The same count for each cell of a grid of cell_side x cell_side
    // pixels laid from the top-left corner, whose last column and row may
    // be narrower: counts holds them row by row afterwards, and their sum is
    // what count_changed_pixels gives. Still one pass; counts keeps its
    // buffer from one call to the next. Throws as count_changed_pixels, and
    // std::invalid_argument for a cell_side under 1.
    static void count_changed_pixels_per_cell(const Frame& a, const Frame& b, int cell_side,
        std::vector<std::uint32_t>& counts, Method method = Method::best);
};
