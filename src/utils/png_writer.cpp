#include "utils/png_writer.h"

#include <QIODevice>

#include <png.h>

#include <csetjmp>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace {

struct WriteState
{
    QIODevice* device;
    char error[256];
    std::uint8_t* row;
};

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

void set_error(WriteState& state, const char* message)
{
    std::strncpy(state.error, message, sizeof state.error - 1);
    state.error[sizeof state.error - 1] = '\0';
}

void on_error(png_structp png, png_const_charp message)
{
    set_error(*static_cast<WriteState*>(png_get_error_ptr(png)), message ? message : "unknown PNG error");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp)
{
}

// Called from inside libpng, so nothing may leave it by exception: unwinding
// through libpng's frames would skip png_destroy_write_struct. The reason
// goes into state instead, and the caller has libpng give up once this
// function's objects are destroyed.
bool write_all(WriteState& state, const char* data, qint64 length) noexcept
{
    try {
        // QFile reports a write that was cut short without its reason; one
        // more attempt either goes through or meets the error itself (a full
        // disk).
        bool retried = false;
        while (length > 0) {
            const qint64 written = state.device->write(data, length);
            if (written <= 0 && !retried) {
                retried = true;
                continue;
            }
            if (written <= 0) {
                set_error(state, state.device->errorString().toUtf8().constData());
                return false;
            }
            data += written;
            length -= written;
        }
        return true;
    } catch (const std::bad_alloc&) {
        set_error(state, "out of memory");
    } catch (const std::exception& error) {
        set_error(state, error.what());
    } catch (...) {
        set_error(state, "the device failed without a reason");
    }
    return false;
}

// Kept free of objects with destructors, like encode: on failure it leaves
// by longjmp, which runs none.
void on_write(png_structp png, png_bytep data, png_size_t length)
{
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    if (!write_all(*state, reinterpret_cast<const char*>(data), qint64(length)))
        png_longjmp(png, 1);
}

void on_flush(png_structp)
{
}

// Kept free of objects with destructors: libpng leaves it by longjmp.
bool encode(const Frame& frame, const PngWriter::Settings& settings, WriteState& state)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
    if (!png) {
        std::strcpy(state.error, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::strcpy(state.error, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &state, on_write, on_flush);
    png_set_IHDR(png, info, png_uint_32(frame.width), png_uint_32(frame.height), 8, PNG_COLOR_TYPE_RGB,
        PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, settings.compression_level);
    if (settings.strategy >= 0)
        png_set_compression_strategy(png, settings.strategy);
    if (!settings.row_filters)
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    // One shuffle a row instead of libpng's own byte-swap and filler
    // transforms, which took about a tenth of the whole encode at level 1.
    for (int y = 0; y < frame.height; ++y) {
        bgrx_to_rgb(frame.row(y), state.row, frame.width);
        png_write_row(png, state.row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

void PngWriter::write(const Frame& frame, QIODevice& device, const Settings& settings)
{
    if (frame.empty())
        throw std::runtime_error("cannot write an empty image");
    if (!device.isWritable())
        throw std::runtime_error("the PNG file is not open for writing");
    // One row in RGB order, with room for the last vector store to spill.
    std::vector<std::uint8_t> row(std::size_t(frame.width) * 3 + 16);
    WriteState state { &device, {}, row.data() };
    if (!encode(frame, settings, state))
        throw std::runtime_error(std::string("could not write the PNG image: ") + state.error);
}
