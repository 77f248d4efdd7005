#include "utils/png_writer.h"

#include <QIODevice>

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

struct WriteState
{
    QIODevice* device;
    char error[256];
};

void on_error(png_structp png, png_const_charp message)
{
    auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
    std::strncpy(state->error, message ? message : "unknown PNG error", sizeof state->error - 1);
    state->error[sizeof state->error - 1] = '\0';
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp)
{
}

void on_write(png_structp png, png_bytep data, png_size_t length)
{
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    // QFile reports a write that was cut short without its reason; one more
    // attempt either goes through or meets the error itself (a full disk).
    const char* rest = reinterpret_cast<const char*>(data);
    qint64 remaining = qint64(length);
    bool retried = false;
    while (remaining > 0) {
        const qint64 written = state->device->write(rest, remaining);
        if (written <= 0 && !retried) {
            retried = true;
            continue;
        }
        if (written <= 0) {
            const QByteArray reason = state->device->errorString().toUtf8();
            std::strncpy(state->error, reason.constData(), sizeof state->error - 1);
            state->error[sizeof state->error - 1] = '\0';
            png_longjmp(png, 1);
        }
        rest += written;
        remaining -= written;
    }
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
    // The frame's rows go in as they are: libpng swaps blue and red and drops
    // the padding byte while it writes, so no RGB copy is made.
    png_set_bgr(png);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < frame.height; ++y)
        png_write_row(png, const_cast<png_bytep>(frame.row(y)));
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
    WriteState state { &device, {} };
    if (!encode(frame, settings, state))
        throw std::runtime_error(std::string("could not write the PNG image: ") + state.error);
}
