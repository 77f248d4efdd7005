#pragma once

#include "platform/frame.h"

#include <cstdint>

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
};
