#include "cpu_time.h"
#include "utils/png_writer.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

// Encode time and file size of Tarnwick's PNG writer beside libpng, on three
// kinds of screen at three sizes, all in one run:
//   tarnwick_bench --benchmark_filter='BM_png_encoder'
// x_scrot is the file's size over that of libpng at scrot's settings: level
// 2 with libpng's adaptive filters, whose files came within 0.2 % of scrot's
// own for the same pictures on screen.

namespace {

enum class Content {
    desktop,
    photo,
    gradient,
    // The desktop fixture itself, at its own size.
    fixture,
};

enum class Encoder {
    // What PngWriter::write does.
    tarnwick,
    // The same on the calling thread alone.
    tarnwick_one_thread,
    // The writer before bands: libpng at level 1 without filters.
    previous,
    // libpng's defaults: level 6, adaptive filters.
    libpng_default,
    // scrot's: level 2, adaptive filters.
    scrot,
};

const char* content_name(Content content)
{
    switch (content) {
    case Content::desktop:
        return "desktop";
    case Content::photo:
        return "photo";
    case Content::gradient:
        return "gradient";
    case Content::fixture:
        return "fixture";
    }
    return "";
}

const char* encoder_name(Encoder encoder)
{
    switch (encoder) {
    case Encoder::tarnwick:
        return "tarnwick";
    case Encoder::tarnwick_one_thread:
        return "tarnwick_1_thread";
    case Encoder::previous:
        return "previous_writer";
    case Encoder::libpng_default:
        return "libpng_default";
    case Encoder::scrot:
        return "libpng_as_scrot";
    }
    return "";
}

QImage fixture()
{
    static const QImage image
        = QImage(QStringLiteral(TARNWICK_FIXTURES_DIR "/desktop_1143x775.png")).convertToFormat(QImage::Format_RGB32);
    return image;
}

std::uint32_t hash(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

std::uint8_t clamp_byte(double value)
{
    return std::uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
}

// Screens of each kind, in the grabber's layout (blue, green, red, pad).
// The desktop is the fixture laid side by side and over and under, each
// copy shifted so that no two rows of a wide screen repeat each other,
// which real desktops rarely do and which would flatter deflate. The photo
// is smooth shading under the noise a camera adds; the gradient is two
// linear ramps and a radial one.
Frame make_frame(Content content, int width, int height)
{
    Frame frame;
    frame.width = width;
    frame.height = height;
    frame.bytes_per_line = width * 4;
    frame.pixels.resize(std::size_t(frame.bytes_per_line) * std::size_t(height));
    const QImage source = fixture();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = frame.pixels.data() + std::size_t(y) * std::size_t(frame.bytes_per_line);
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = row + x * 4;
            pixel[3] = 0;
            if (content == Content::desktop || content == Content::fixture) {
                const int across = x / source.width();
                const int down = y / source.height();
                const int source_y = (y + 311 * across + 97 * down) % source.height();
                const int source_x = (x + 173 * down) % source.width();
                std::memcpy(pixel, source.constScanLine(source_y) + source_x * 4, 3);
            } else if (content == Content::photo) {
                const double u = double(x) / width;
                const double v = double(y) / height;
                for (int c = 0; c < 3; ++c) {
                    const double shade = 128 + 60 * std::sin(6.3 * u * (1 + c) + 2 * v)
                        + 35 * std::sin(17 * v + c + 9 * u * u) + 20 * std::sin(40 * (u + v) * (1 + 0.2 * c))
                        + 10 * std::sin(90 * u - 70 * v + c);
                    const int grain = int(hash(std::uint32_t(y * 7919 + x) * 3 + std::uint32_t(c)) % 9) - 4;
                    pixel[2 - c] = clamp_byte(shade + grain);
                }
            } else {
                const double dx = x - width / 2.0;
                const double dy = y - height / 2.0;
                pixel[2] = std::uint8_t(255.0 * x / std::max(1, width - 1));
                pixel[1] = std::uint8_t(255.0 * y / std::max(1, height - 1));
                pixel[0] = std::uint8_t(255.0 * std::min(1.0, std::sqrt(dx * dx + dy * dy) / (0.6 * width)));
            }
        }
    }
    return frame;
}

const Frame& frame_of(Content content, int width, int height)
{
    static std::map<std::tuple<int, int, int>, Frame> frames;
    const auto key = std::make_tuple(int(content), width, height);
    auto found = frames.find(key);
    if (found == frames.end())
        found = frames.emplace(key, make_frame(content, width, height)).first;
    return found->second;
}

void append_to(png_structp png, png_bytep data, png_size_t length)
{
    auto* bytes = static_cast<QByteArray*>(png_get_io_ptr(png));
    bytes->append(reinterpret_cast<const char*>(data), qsizetype(length));
}

void flush_nothing(png_structp)
{
}

[[noreturn]] void throw_error(png_structp, png_const_charp message)
{
    throw std::runtime_error(message);
}

// libpng as a program that calls it plainly would: the frame's rows
// converted and handed over one at a time.
void libpng_encode(const Frame& frame, int level, bool filters, QByteArray& bytes)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, throw_error, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> row(std::size_t(frame.width) * 3);
    try {
        png_set_write_fn(png, &bytes, append_to, flush_nothing);
        png_set_IHDR(png, info, png_uint_32(frame.width), png_uint_32(frame.height), 8, PNG_COLOR_TYPE_RGB,
            PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, level);
        if (!filters)
            png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_write_info(png, info);
        for (int y = 0; y < frame.height; ++y) {
            const std::uint8_t* in = frame.row(y);
            for (int x = 0; x < frame.width; ++x) {
                row[std::size_t(x) * 3] = in[x * 4 + 2];
                row[std::size_t(x) * 3 + 1] = in[x * 4 + 1];
                row[std::size_t(x) * 3 + 2] = in[x * 4];
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    } catch (...) {
        png_destroy_write_struct(&png, &info);
        throw;
    }
    png_destroy_write_struct(&png, &info);
}

void encode(Encoder encoder, const Frame& frame, QByteArray& bytes)
{
    bytes.clear();
    switch (encoder) {
    case Encoder::tarnwick:
    case Encoder::tarnwick_one_thread: {
        PngWriter::Settings settings;
        if (encoder == Encoder::tarnwick_one_thread)
            settings.threads = 1;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        PngWriter::write(frame, buffer, settings);
        break;
    }
    case Encoder::previous:
        libpng_encode(frame, 1, false, bytes);
        break;
    case Encoder::libpng_default:
        libpng_encode(frame, 6, true, bytes);
        break;
    case Encoder::scrot:
        libpng_encode(frame, 2, true, bytes);
        break;
    }
}

qsizetype scrot_size(Content content, int width, int height)
{
    static std::map<std::tuple<int, int, int>, qsizetype> sizes;
    const auto key = std::make_tuple(int(content), width, height);
    auto found = sizes.find(key);
    if (found == sizes.end()) {
        QByteArray bytes;
        encode(Encoder::scrot, frame_of(content, width, height), bytes);
        found = sizes.emplace(key, bytes.size()).first;
    }
    return found->second;
}

// The file must decode to the frame, or its size and time mean nothing.
bool decodes_to(const QByteArray& bytes, const Frame& frame)
{
    const QImage decoded = QImage::fromData(bytes, "PNG").convertToFormat(QImage::Format_RGB32);
    if (decoded.width() != frame.width || decoded.height() != frame.height)
        return false;
    for (int y = 0; y < frame.height; ++y) {
        const auto* got = reinterpret_cast<const QRgb*>(decoded.constScanLine(y));
        const std::uint8_t* want = frame.row(y);
        for (int x = 0; x < frame.width; ++x)
            if ((got[x] & 0xffffffU)
                != (std::uint32_t(want[x * 4 + 2]) << 16 | std::uint32_t(want[x * 4 + 1]) << 8 | want[x * 4]))
                return false;
    }
    return true;
}

void BM_png_encoder(benchmark::State& state)
{
    const auto content = Content(state.range(0));
    const int width = int(state.range(1));
    const int height = int(state.range(2));
    const auto encoder = Encoder(state.range(3));
    state.SetLabel(std::string(content_name(content)) + " " + encoder_name(encoder));
    const Frame& frame = frame_of(content, width, height);
    QByteArray bytes;
    bytes.reserve(qsizetype(frame.pixels.size()));
    const double cpu_before = CpuTime::of_this_process();
    for (auto _ : state)
        encode(encoder, frame, bytes);
    const double cpu = CpuTime::of_this_process() - cpu_before;
    if (!decodes_to(bytes, frame)) {
        state.SkipWithError("the file does not decode to the frame");
        return;
    }
    state.counters["file_kib"] = double(bytes.size()) / 1024.0;
    state.counters["x_scrot"] = double(bytes.size()) / double(scrot_size(content, width, height));
    state.counters["cpu_ms"] = cpu * 1000.0 / double(state.iterations());
}

void png_encoder_cases(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({ "content", "width", "height", "encoder" });
    for (int encoder = 0; encoder <= int(Encoder::scrot); ++encoder)
        benchmark->Args({ int(Content::fixture), 1143, 775, encoder });
    for (const auto& size : { std::make_pair(1920, 1080), std::make_pair(3840, 2160), std::make_pair(7680, 2160) })
        for (int content = 0; content <= int(Content::gradient); ++content)
            for (int encoder = 0; encoder <= int(Encoder::scrot); ++encoder)
                benchmark->Args({ content, size.first, size.second, encoder });
}
BENCHMARK(BM_png_encoder)->Apply(png_encoder_cases)->Unit(benchmark::kMillisecond)->UseRealTime();

// Resident memory in KiB: now, and the most since the peak was last reset.
std::pair<double, double> resident_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    double now = -1;
    double peak = -1;
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                now = line.mid(6).trimmed().split(' ').first().toDouble();
            else if (line.startsWith("VmHWM:"))
                peak = line.mid(6).trimmed().split(' ').first().toDouble();
        }
    return { now, peak };
}

bool reset_peak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// How much memory an encode of a 7680 x 2160 frame takes on top of the
// frame and the file: the peak resident size during the encode, less what
// was resident before it, less the file.
void BM_png_encoder_peak_memory(benchmark::State& state)
{
    const auto content = Content(state.range(0));
    const auto encoder = Encoder(state.range(1));
    state.SetLabel(std::string(content_name(content)) + " " + encoder_name(encoder));
    const Frame& frame = frame_of(content, 7680, 2160);
    QByteArray bytes;
    bytes.reserve(qsizetype(frame.pixels.size()));
    // Once for the file's pages, so that only the encoder's count below.
    encode(encoder, frame, bytes);
    std::memset(bytes.data(), 0, std::size_t(bytes.size()));
    double extra_kib = 0;
    for (auto _ : state) {
        if (!reset_peak()) {
            state.SkipWithError("/proc/self/clear_refs cannot be written");
            return;
        }
        const double before = resident_kib().first;
        encode(encoder, frame, bytes);
        extra_kib = std::max(extra_kib, resident_kib().second - before);
    }
    state.counters["frame_mib"] = double(frame.pixels.size()) / (1 << 20);
    state.counters["peak_extra_mib"] = extra_kib / 1024.0;
}
BENCHMARK(BM_png_encoder_peak_memory)
    ->ArgNames({ "content", "encoder" })
    ->Args({ int(Content::desktop), int(Encoder::tarnwick) })
    ->Args({ int(Content::photo), int(Encoder::tarnwick) })
    ->Args({ int(Content::desktop), int(Encoder::libpng_default) })
    ->Args({ int(Content::photo), int(Encoder::libpng_default) })
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
