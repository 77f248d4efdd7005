#include "utils/recording_reader.h"

#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Enough frames to pass the headers and a few pictures; more would only
// slow the run down.
constexpr int max_frames = 60;
// Larger pictures are decoded but not converted, to keep each input quick.
constexpr qint64 max_converted_pixels = qint64(1) << 20;

} // namespace

// Any bytes given as a recording: the demuxer, the decoder and the
// conversion either read them or refuse them with a reason, and what is read
// keeps its promises: finite times, pictures of the size announced.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // FFmpeg reads files by name: an anonymous one in memory stands for the
    // recording.
    const int file = ::memfd_create("recording", MFD_CLOEXEC);
    if (file < 0)
        std::abort();
    std::size_t written = 0;
    while (written < size) {
        const ssize_t result = ::write(file, data + written, size - written);
        if (result <= 0)
            std::abort();
        written += std::size_t(result);
    }
    try {
        RecordingReader reader(QStringLiteral("/proc/self/fd/%1").arg(file));
        const QSize picture = reader.frame_size();
        if (picture.isEmpty() || qint64(picture.width()) * picture.height() > RecordingReader::max_pixels)
            std::abort();
        Frame frame;
        for (int index = 0; index < max_frames; ++index) {
            const std::optional<double> time = reader.next_frame();
            if (!time)
                break;
            if (!std::isfinite(*time))
                std::abort();
            if (qint64(picture.width()) * picture.height() > max_converted_pixels)
                continue;
            // The whole picture, then a part at an odd place, as --area asks.
            reader.convert(QRect(QPoint(0, 0), picture), frame);
            if (frame.width != picture.width() || frame.height != picture.height()
                || frame.pixels.size() != std::size_t(frame.bytes_per_line) * std::size_t(frame.height))
                std::abort();
            if (picture.width() > 2 && picture.height() > 2) {
                reader.convert(QRect(1, 1, picture.width() - 2, picture.height() - 2), frame);
                if (frame.width != picture.width() - 2 || frame.height != picture.height() - 2)
                    std::abort();
            }
        }
        if (reader.stopped_early() && reader.stopped_early()->isEmpty())
            std::abort();
    } catch (const std::runtime_error& refused) {
        if (!*refused.what())
            std::abort();
    }
    ::close(file);
    return 0;
}
