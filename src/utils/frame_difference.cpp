#include "utils/frame_difference.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline bool pixel_changed(const std::uint8_t* a, const std::uint8_t* b)
{
    constexpr int tolerance = FrameDifference::channel_tolerance;
    return std::abs(int(a[0]) - int(b[0])) > tolerance || std::abs(int(a[1]) - int(b[1])) > tolerance
        || std::abs(int(a[2]) - int(b[2])) > tolerance;
}

std::uint64_t count_row(const std::uint8_t* a, const std::uint8_t* b, int width)
{
    int x = 0;
    std::uint64_t changed = 0;
#if defined(__SSE2__)
    // Four pixels a step. Saturating subtraction both ways gives |a - b| per
    // byte with no widening; subtracting the tolerance once more leaves a
    // non-zero byte exactly where the difference exceeds it. A pixel whose
    // three colour bytes are then all zero is unchanged.
    const __m128i tolerance = _mm_set1_epi8(char(FrameDifference::channel_tolerance));
    const __m128i colour_bytes = _mm_set1_epi32(0x00ffffff);
    const __m128i zero = _mm_setzero_si128();
    __m128i unchanged = zero;
    int steps = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x * 4));
        const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x * 4));
        const __m128i over = _mm_or_si128(_mm_subs_epu8(_mm_subs_epu8(pa, pb), tolerance),
                                          _mm_subs_epu8(_mm_subs_epu8(pb, pa), tolerance));
        // Each unchanged pixel's lane is all ones, that is -1: subtracting it counts.
        unchanged = _mm_sub_epi32(unchanged, _mm_cmpeq_epi32(_mm_and_si128(over, colour_bytes), zero));
        ++steps;
    }
    if (steps) {
        alignas(16) std::uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), unchanged);
        changed = std::uint64_t(steps) * 4 - (std::uint64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3]);
    }
#endif
    for (; x < width; ++x)
        changed += pixel_changed(a + x * 4, b + x * 4);
    return changed;
}

} // namespace

std::uint64_t FrameDifference::count_changed_pixels(const Frame& a, const Frame& b)
{
    if (a.width != b.width || a.height != b.height)
        throw std::invalid_argument("frames differ in size: " + std::to_string(a.width) + " x " + std::to_string(a.height)
                                    + " and " + std::to_string(b.width) + " x " + std::to_string(b.height));
    std::uint64_t changed = 0;
    for (int y = 0; y < a.height; ++y)
        changed += count_row(a.row(y), b.row(y), a.width);
    return changed;
}
