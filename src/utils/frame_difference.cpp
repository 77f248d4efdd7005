#include "utils/frame_difference.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define TARNWICK_HAVE_AVX2_PATH 1
#endif

namespace {

using RowCounter = std::uint64_t (*)(const std::uint8_t* a, const std::uint8_t* b, int width);

inline bool pixel_changed(const std::uint8_t* a, const std::uint8_t* b)
{
    constexpr int tolerance = FrameDifference::channel_tolerance;
    return std::abs(int(a[0]) - int(b[0])) > tolerance || std::abs(int(a[1]) - int(b[1])) > tolerance
        || std::abs(int(a[2]) - int(b[2])) > tolerance;
}

std::uint64_t count_tail(const std::uint8_t* a, const std::uint8_t* b, int from, int width)
{
    std::uint64_t changed = 0;
    for (int x = from; x < width; ++x)
        changed += pixel_changed(a + x * 4, b + x * 4);
    return changed;
}

// The vector paths share one idea. Saturating subtraction both ways, one of
// which is zero, gives |a - b| per byte without widening; subtracting the
// tolerance once more leaves a non-zero byte exactly where the difference
// exceeds it. A pixel whose three colour bytes are then all zero is
// unchanged, and its 32-bit lane compares equal to zero as all ones, that is
// -1, so subtracting the comparison counts unchanged pixels lane by lane.

#if defined(__SSE2__)
std::uint64_t count_row_sse2(const std::uint8_t* a, const std::uint8_t* b, int width)
{
    const __m128i tolerance = _mm_set1_epi8(char(FrameDifference::channel_tolerance));
    const __m128i colour_bytes = _mm_set1_epi32(0x00ffffff);
    const __m128i zero = _mm_setzero_si128();
    __m128i unchanged = zero;
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x * 4));
        const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x * 4));
        const __m128i distance = _mm_or_si128(_mm_subs_epu8(pa, pb), _mm_subs_epu8(pb, pa));
        const __m128i over = _mm_and_si128(_mm_subs_epu8(distance, tolerance), colour_bytes);
        unchanged = _mm_sub_epi32(unchanged, _mm_cmpeq_epi32(over, zero));
    }
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), unchanged);
    const std::uint64_t unchanged_count = std::uint64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
    return std::uint64_t(x) - unchanged_count + count_tail(a, b, x, width);
}
#endif

#if defined(TARNWICK_HAVE_AVX2_PATH)
__attribute__((target("avx2"))) std::uint64_t count_row_avx2(const std::uint8_t* a, const std::uint8_t* b, int width)
{
    const __m256i tolerance = _mm256_set1_epi8(char(FrameDifference::channel_tolerance));
    const __m256i colour_bytes = _mm256_set1_epi32(0x00ffffff);
    const __m256i zero = _mm256_setzero_si256();
    __m256i unchanged = zero;
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x * 4));
        const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x * 4));
        const __m256i distance = _mm256_or_si256(_mm256_subs_epu8(pa, pb), _mm256_subs_epu8(pb, pa));
        const __m256i over = _mm256_and_si256(_mm256_subs_epu8(distance, tolerance), colour_bytes);
        unchanged = _mm256_sub_epi32(unchanged, _mm256_cmpeq_epi32(over, zero));
    }
    alignas(32) std::uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), unchanged);
    // GCC leaves the upper halves of the registers in use here, and every
    // SSE instruction after the comparison (the PNG encoder's among them)
    // then ran at a fraction of its speed.
    _mm256_zeroupper();
    std::uint64_t unchanged_count = 0;
    for (std::uint32_t lane : lanes)
        unchanged_count += lane;
    return std::uint64_t(x) - unchanged_count + count_tail(a, b, x, width);
}
#endif

std::uint64_t count_row_plain(const std::uint8_t* a, const std::uint8_t* b, int width)
{
    return count_tail(a, b, 0, width);
}

RowCounter row_counter(FrameDifference::Method method)
{
    switch (method) {
    case FrameDifference::Method::portable:
        return &count_row_plain;
    case FrameDifference::Method::sse2:
#if defined(__SSE2__)
        return &count_row_sse2;
#else
        return nullptr;
#endif
    case FrameDifference::Method::avx2:
#if defined(TARNWICK_HAVE_AVX2_PATH)
        if (__builtin_cpu_supports("avx2"))
            return &count_row_avx2;
#endif
        return nullptr;
    case FrameDifference::Method::best:
        break;
    }
    for (const auto candidate : { FrameDifference::Method::avx2, FrameDifference::Method::sse2 })
        if (const RowCounter counter = row_counter(candidate))
            return counter;
    return &count_row_plain;
}

} // namespace

bool FrameDifference::supported(Method method)
{
    return row_counter(method) != nullptr;
}

std::uint64_t FrameDifference::count_changed_pixels(const Frame& a, const Frame& b, Method method)
{
    static const RowCounter best = row_counter(Method::best);
    const RowCounter count_row = method == Method::best ? best : row_counter(method);
    if (!count_row)
        throw std::logic_error("this processor lacks the instructions asked for");
    if (a.width != b.width || a.height != b.height)
        throw std::invalid_argument("frames differ in size: " + std::to_string(a.width) + " x "
            + std::to_string(a.height) + " and " + std::to_string(b.width) + " x " + std::to_string(b.height));
    std::uint64_t changed = 0;
    for (int y = 0; y < a.height; ++y)
        changed += count_row(a.row(y), b.row(y), a.width);
    return changed;
}
