#include "utils/frame_difference.h"

#include <algorithm>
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

// The same passes for a row cut into cells. A cell's span is only a few
// vectors long, and summing its lanes at every row took as long again as the
// pass: each cell's lanes are kept in lanes instead, cell_lanes of them a
// cell, added to row after row and summed once at the end of its row of
// cells. counts gets the pixels the vectors compared, and the changed ones
// of the rest.
using CellRowCounter = void (*)(const std::uint8_t* a, const std::uint8_t* b, int width, int cell_side,
    std::uint32_t* counts, std::uint32_t* lanes);
constexpr int cell_lanes = 8;

#if defined(__SSE2__)
void count_cells_row_sse2(
    const std::uint8_t* a, const std::uint8_t* b, int width, int cell_side, std::uint32_t* counts, std::uint32_t* lanes)
{
    const __m128i tolerance = _mm_set1_epi8(char(FrameDifference::channel_tolerance));
    const __m128i colour_bytes = _mm_set1_epi32(0x00ffffff);
    const __m128i zero = _mm_setzero_si128();
    for (int start = 0; start < width; start += cell_side, ++counts, lanes += cell_lanes) {
        const int end = std::min(start + cell_side, width);
        __m128i unchanged = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
        int x = start;
        for (; x + 4 <= end; x += 4) {
            const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x * 4));
            const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x * 4));
            const __m128i distance = _mm_or_si128(_mm_subs_epu8(pa, pb), _mm_subs_epu8(pb, pa));
            const __m128i over = _mm_and_si128(_mm_subs_epu8(distance, tolerance), colour_bytes);
            unchanged = _mm_sub_epi32(unchanged, _mm_cmpeq_epi32(over, zero));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), unchanged);
        *counts += std::uint32_t(x - start) + std::uint32_t(count_tail(a, b, x, end));
    }
}
#endif

#if defined(TARNWICK_HAVE_AVX2_PATH)
__attribute__((target("avx2"))) void count_cells_row_avx2(
    const std::uint8_t* a, const std::uint8_t* b, int width, int cell_side, std::uint32_t* counts, std::uint32_t* lanes)
{
    const __m256i tolerance = _mm256_set1_epi8(char(FrameDifference::channel_tolerance));
    const __m256i colour_bytes = _mm256_set1_epi32(0x00ffffff);
    const __m256i zero = _mm256_setzero_si256();
    for (int start = 0; start < width; start += cell_side, ++counts, lanes += cell_lanes) {
        const int end = std::min(start + cell_side, width);
        __m256i unchanged = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes));
        int x = start;
        for (; x + 8 <= end; x += 8) {
            const __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x * 4));
            const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x * 4));
            const __m256i distance = _mm256_or_si256(_mm256_subs_epu8(pa, pb), _mm256_subs_epu8(pb, pa));
            const __m256i over = _mm256_and_si256(_mm256_subs_epu8(distance, tolerance), colour_bytes);
            unchanged = _mm256_sub_epi32(unchanged, _mm256_cmpeq_epi32(over, zero));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), unchanged);
        *counts += std::uint32_t(x - start) + std::uint32_t(count_tail(a, b, x, end));
    }
    // As in count_row_avx2: the SSE code after must not pay for the upper halves.
    _mm256_zeroupper();
}
#endif

void count_cells_row_plain(
    const std::uint8_t* a, const std::uint8_t* b, int width, int cell_side, std::uint32_t* counts, std::uint32_t*)
{
    for (int start = 0; start < width; start += cell_side, ++counts)
        *counts += std::uint32_t(count_tail(a, b, start, std::min(start + cell_side, width)));
}

CellRowCounter cell_row_counter(FrameDifference::Method method)
{
    switch (method) {
    case FrameDifference::Method::portable:
        return &count_cells_row_plain;
    case FrameDifference::Method::sse2:
#if defined(__SSE2__)
        return &count_cells_row_sse2;
#else
        return nullptr;
#endif
    case FrameDifference::Method::avx2:
#if defined(TARNWICK_HAVE_AVX2_PATH)
        if (__builtin_cpu_supports("avx2"))
            return &count_cells_row_avx2;
#endif
        return nullptr;
    case FrameDifference::Method::best:
        break;
    }
    for (const auto candidate : { FrameDifference::Method::avx2, FrameDifference::Method::sse2 })
        if (const CellRowCounter counter = cell_row_counter(candidate))
            return counter;
    return &count_cells_row_plain;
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

void FrameDifference::count_changed_pixels_per_cell(
    const Frame& a, const Frame& b, int cell_side, std::vector<std::uint32_t>& counts, Method method)
{
    static const CellRowCounter best = cell_row_counter(Method::best);
    const CellRowCounter count_row = method == Method::best ? best : cell_row_counter(method);
    if (!count_row)
        throw std::logic_error("this processor lacks the instructions asked for");
    if (a.width != b.width || a.height != b.height)
        throw std::invalid_argument("frames differ in size: " + std::to_string(a.width) + " x "
            + std::to_string(a.height) + " and " + std::to_string(b.width) + " x " + std::to_string(b.height));
    if (cell_side < 1)
        throw std::invalid_argument("cells of " + std::to_string(cell_side) + " pixels");
    const int columns = (std::max(a.width, 0) + cell_side - 1) / cell_side;
    const int rows = (std::max(a.height, 0) + cell_side - 1) / cell_side;
    counts.assign(std::size_t(columns) * std::size_t(rows), 0);
    // Kept from one call to the next, as counts is.
    thread_local std::vector<std::uint32_t> lanes;
    lanes.assign(std::size_t(columns) * cell_lanes, 0);
    for (int y = 0; y < a.height; ++y) {
        std::uint32_t* row_counts = counts.data() + std::size_t(y / cell_side) * std::size_t(columns);
        count_row(a.row(y), b.row(y), a.width, cell_side, row_counts, lanes.data());
        if ((y + 1) % cell_side != 0 && y + 1 != a.height)
            continue;
        // The row of cells is done: what the lanes found unchanged comes off.
        for (int column = 0; column < columns; ++column) {
            std::uint32_t* cell_lane = lanes.data() + std::size_t(column) * cell_lanes;
            for (int lane = 0; lane < cell_lanes; ++lane) {
                row_counts[column] -= cell_lane[lane];
                cell_lane[lane] = 0;
            }
        }
    }
}
