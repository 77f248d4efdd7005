#include "utils/png_band_encoder.h"

#include "platform/fresh_pages.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Zero bytes before each RGB row, so that the left neighbour of the first
// pixel reads as zero as the filters want, and a whole vector before it.
constexpr std::size_t row_lead = 16;
// Room after a row for the vector loads and stores that run past its end.
constexpr std::size_t row_tail = 32;
constexpr int filter_count = 5;
// What a band deflates before its strategy is chosen: enough for deflate to
// have finished its first blocks on noisy rows.
constexpr std::size_t probe_bytes = 128 * 1024;

#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("ssse3"))) void bgrx_to_rgb_ssse3(const std::uint8_t* in, std::uint8_t* out, int width)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x * 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 3), _mm_shuffle_epi8(pixels, order));
    }
    for (; x < width; ++x) {
        out[x * 3] = in[x * 4 + 2];
        out[x * 3 + 1] = in[x * 4 + 1];
        out[x * 3 + 2] = in[x * 4];
    }
}
#endif

void bgrx_to_rgb(const std::uint8_t* in, std::uint8_t* out, int width)
{
#if defined(__GNUC__) && defined(__x86_64__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) {
        bgrx_to_rgb_ssse3(in, out, width);
        return;
    }
#endif
    for (int x = 0; x < width; ++x) {
        out[x * 3] = in[x * 4 + 2];
        out[x * 3 + 1] = in[x * 4 + 1];
        out[x * 3 + 2] = in[x * 4];
    }
}

// Writes the row under each of the five filters (after each one's type
// byte) and returns the filter whose bytes, read as signed, add up to the
// least: libpng's own estimate of what deflates best. A row of a desktop
// with runs of one colour gives None or Sub; a photo or a gradient gives
// what predicts it.
#if defined(__SSE2__)
int filter_row(
    const std::uint8_t* current, const std::uint8_t* previous, std::size_t length, std::uint8_t* const* filtered)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i low_bit = _mm_set1_epi8(1);
    __m128i sums[filter_count] = { zero, zero, zero, zero, zero };
    for (std::size_t i = 0; i < length; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(current + i));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(current + i - 3));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + i - 3));
        // The average rounded down, which _mm_avg_epu8 rounds up.
        const __m128i average = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), low_bit));
        __m128i paeth_halves[2];
        for (int half = 0; half < 2; ++half) {
            const __m128i a16 = half ? _mm_unpackhi_epi8(a, zero) : _mm_unpacklo_epi8(a, zero);
            const __m128i b16 = half ? _mm_unpackhi_epi8(b, zero) : _mm_unpacklo_epi8(b, zero);
            const __m128i c16 = half ? _mm_unpackhi_epi8(c, zero) : _mm_unpacklo_epi8(c, zero);
            const __m128i b_c = _mm_sub_epi16(b16, c16);
            const __m128i a_c = _mm_sub_epi16(a16, c16);
            const __m128i abc = _mm_add_epi16(b_c, a_c);
            const __m128i pa = _mm_max_epi16(b_c, _mm_sub_epi16(_mm_setzero_si128(), b_c));
            const __m128i pb = _mm_max_epi16(a_c, _mm_sub_epi16(_mm_setzero_si128(), a_c));
            const __m128i pc = _mm_max_epi16(abc, _mm_sub_epi16(_mm_setzero_si128(), abc));
            const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
            const __m128i not_b = _mm_cmpgt_epi16(pb, pc);
            const __m128i b_or_c = _mm_or_si128(_mm_andnot_si128(not_b, b16), _mm_and_si128(not_b, c16));
            paeth_halves[half] = _mm_or_si128(_mm_andnot_si128(not_a, a16), _mm_and_si128(not_a, b_or_c));
        }
        const __m128i paeth = _mm_packus_epi16(paeth_halves[0], paeth_halves[1]);
        const __m128i rows[filter_count]
            = { x, _mm_sub_epi8(x, a), _mm_sub_epi8(x, b), _mm_sub_epi8(x, average), _mm_sub_epi8(x, paeth) };
        // The bytes past the row's end count for nothing.
        __m128i valid = _mm_set1_epi8(-1);
        if (i + 16 > length)
            valid = _mm_cmpgt_epi8(
                _mm_set1_epi8(char(length - i)), _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
        for (int f = 0; f < filter_count; ++f) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(filtered[f] + 1 + i), rows[f]);
            const __m128i magnitude = _mm_min_epu8(rows[f], _mm_sub_epi8(zero, rows[f]));
            sums[f] = _mm_add_epi64(sums[f], _mm_sad_epu8(_mm_and_si128(magnitude, valid), zero));
        }
    }
    int best = 0;
    std::uint64_t best_sum = ~std::uint64_t(0);
    for (int f = 0; f < filter_count; ++f) {
        const std::uint64_t sum = std::uint64_t(_mm_cvtsi128_si64(sums[f]))
            + std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums[f], sums[f])));
        if (sum < best_sum) {
            best_sum = sum;
            best = f;
        }
    }
    return best;
}
#else
int paeth_predictor(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

int filter_row(
    const std::uint8_t* current, const std::uint8_t* previous, std::size_t length, std::uint8_t* const* filtered)
{
    std::uint64_t sums[filter_count] = {};
    for (std::size_t i = 0; i < length; ++i) {
        const int x = current[i];
        const int a = current[i - 3];
        const int b = previous[i];
        const int c = previous[i - 3];
        const std::uint8_t values[filter_count] = { std::uint8_t(x), std::uint8_t(x - a), std::uint8_t(x - b),
            std::uint8_t(x - ((a + b) >> 1)), std::uint8_t(x - paeth_predictor(a, b, c)) };
        for (int f = 0; f < filter_count; ++f) {
            filtered[f][1 + i] = values[f];
            sums[f] += std::uint64_t(std::min(int(values[f]), 256 - int(values[f])));
        }
    }
    return int(std::min_element(sums, sums + filter_count) - sums);
}
#endif

// The zlib header's second byte tells decoders which level packed the
// stream, as zlib itself writes it.
std::uint8_t zlib_header_flags(int level)
{
    const int compression = level == 0 || level == 1 ? 0 : level == -1 || level == 6 ? 2 : level < 6 ? 1 : 3;
    const int flags = compression << 6;
    return std::uint8_t(flags + 31 - (0x78 * 256 + flags) % 31);
}

} // namespace

struct PngBandEncoder::Stream
{
    z_stream zlib {};
};

PngBandEncoder::PngBandEncoder(int compression_level, int strategy)
    : _stream(std::make_unique<Stream>())
    , _compression_level(compression_level)
    , _strategy(strategy)
    , _current_strategy(strategy < 0 ? Z_DEFAULT_STRATEGY : strategy)
{
    _stream->zlib.zalloc = allocate_with_pages;
    _stream->zlib.zfree = free_with_pages;
    // A raw deflate stream: the zlib header and checksum are written around
    // the bands, whose streams join into one.
    const int result = deflateInit2(
        &_stream->zlib, compression_level, Z_DEFLATED, -15, 8, strategy < 0 ? Z_DEFAULT_STRATEGY : strategy);
    if (result != Z_OK)
        throw std::runtime_error(result == Z_MEM_ERROR ? "out of memory" : "zlib refused the compression settings");
}

PngBandEncoder::~PngBandEncoder()
{
    deflateEnd(&_stream->zlib);
}

void PngBandEncoder::encode(const FrameRows& frame, int first_row, int row_count, const std::uint8_t* above,
    bool row_filters, Start start, End end)
{
    const std::size_t length = std::size_t(frame.width) * 3;
    const std::size_t stride = row_lead + length + row_tail;
    if (stride != _row_stride) {
        _previous.assign(stride, 0);
        _current.assign(stride, 0);
        _filtered.assign((1 + length + row_tail) * filter_count, 0);
        _row_stride = stride;
        if (start == Start::continuation)
            throw std::logic_error("a band continues one of another width");
    }
    _start(start);

    std::uint8_t* filtered[filter_count];
    for (int f = 0; f < filter_count; ++f) {
        filtered[f] = _filtered.data() + std::size_t(f) * (1 + length + row_tail);
        filtered[f][0] = std::uint8_t(f);
    }
    // The row above the band, which the filters predict from; a
    // continuation has it from its previous band.
    if (row_filters && start != Start::continuation) {
        if (above)
            bgrx_to_rgb(above, _previous.data() + row_lead, frame.width);
        else
            std::fill(_previous.begin(), _previous.end(), std::uint8_t(0));
    }
    // Where deflate has already given out more than a fifth of what it took
    // in, the band is noise to it, as photos are after their filters: runs
    // of one byte are all that it finds, and zlib's RLE strategy finds them
    // sooner and packs them tighter (photos came out 11 % smaller). Text and
    // desktops by then have given out next to nothing, as they fill
    // deflate's buffers with long matches.
    // Deflate gives out a block only when its buffers are full, so the
    // stretch measured is closed off by ending a block on either side.
    bool probing = row_filters && _strategy < 0;
    if (probing && start == Start::continuation)
        _deflate(nullptr, 0, Z_BLOCK);
    const std::size_t probe_start = _data_size;
    for (int y = first_row; y < first_row + row_count; ++y) {
        std::uint8_t* current = _current.data() + row_lead;
        bgrx_to_rgb(frame.row(y), current, frame.width);
        const std::uint8_t* row = filtered[0];
        if (row_filters) {
            row = filtered[filter_row(current, _previous.data() + row_lead, length, filtered)];
            _previous.swap(_current);
        } else {
            std::memcpy(filtered[0] + 1, current, length);
        }
        _adler = libdeflate_adler32(_adler, row, 1 + length);
        _raw_size += 1 + length;
        _deflate(row, 1 + length, Z_NO_FLUSH);
        if (probing && _raw_size >= probe_bytes) {
            probing = false;
            _deflate(nullptr, 0, Z_BLOCK);
            if ((_data_size - probe_start) * 5 > _raw_size)
                _use_strategy(Z_RLE);
        }
    }
    if (end == End::joinable)
        _deflate(nullptr, 0, Z_SYNC_FLUSH);
    else if (end == End::last)
        _deflate(nullptr, 0, Z_FINISH);
    _crc = libdeflate_crc32(0, _chunk.data() + 4, 4 + _data_size);
}

void PngBandEncoder::_start(Start start)
{
    if (start != Start::continuation && deflateReset(&_stream->zlib) != Z_OK)
        throw std::runtime_error("zlib could not start a new stream");
    _data_size = 0;
    _adler = 1;
    _raw_size = 0;
    _reserve_output(0);
    std::memcpy(_chunk.data() + 4, "IDAT", 4);
    if (start == Start::stream) {
        _chunk[8] = 0x78;
        _chunk[9] = zlib_header_flags(_compression_level);
        _data_size = 2;
    }
    // Each band chooses its strategy afresh.
    if (_strategy < 0)
        _use_strategy(Z_DEFAULT_STRATEGY);
}

void PngBandEncoder::_reserve_output(std::size_t more)
{
    // Length, type, data, then four bytes for the stream's checksum and
    // four for the chunk's CRC.
    const std::size_t needed = 8 + _data_size + more + 8;
    if (_chunk.size() >= needed)
        return;
    const std::size_t size = std::max(needed, _chunk.size() * 2);
    if (_chunk.capacity() < size) {
        std::vector<std::uint8_t> larger;
        larger.reserve(size);
        take_fresh_pages(larger.data(), size);
        larger.assign(_chunk.begin(), _chunk.end());
        _chunk.swap(larger);
    }
    _chunk.resize(size);
}

void PngBandEncoder::_deflate(const std::uint8_t* data, std::size_t size, int flush)
{
    z_stream& zlib = _stream->zlib;
    zlib.next_in = const_cast<Bytef*>(data);
    zlib.avail_in = uInt(size);
    for (;;) {
        // Deflate may hold back what it is given, and a flush may bring out
        // more than it was given in the call: room for the worst of both.
        _reserve_output(size + size / 8 + 64 * 1024);
        const std::size_t room = _chunk.size() - 8 - _data_size - 8;
        zlib.next_out = _chunk.data() + 8 + _data_size;
        zlib.avail_out = uInt(room);
        const int result = deflate(&zlib, flush);
        _data_size += room - zlib.avail_out;
        if (result == Z_STREAM_ERROR)
            throw std::runtime_error("zlib failed to deflate the image");
        if (zlib.avail_out != 0 && zlib.avail_in == 0)
            return;
    }
}

void PngBandEncoder::_use_strategy(int strategy)
{
    if (strategy == _current_strategy)
        return;
    z_stream& zlib = _stream->zlib;
    zlib.next_in = nullptr;
    zlib.avail_in = 0;
    // A change mid-stream ends deflate's block, which needs room.
    for (;;) {
        _reserve_output(64 * 1024);
        const std::size_t room = _chunk.size() - 8 - _data_size - 8;
        zlib.next_out = _chunk.data() + 8 + _data_size;
        zlib.avail_out = uInt(room);
        const int result = deflateParams(&zlib, _compression_level, strategy);
        _data_size += room - zlib.avail_out;
        if (result == Z_OK)
            break;
        if (result != Z_BUF_ERROR || zlib.avail_out != 0)
            throw std::runtime_error("zlib could not change its strategy");
    }
    _current_strategy = strategy;
}
