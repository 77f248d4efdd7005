#pragma once

#include "platform/frame.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

// The source, decoder and filter stages of reading a recording: demuxes the
// first video stream of any file FFmpeg reads, decodes every frame with the
// codec's threads on all cores, and converts, only when asked, the watched
// part of the frame decoded last into the detector's layout, in a buffer the
// caller reuses. A damaged file gives what could be decoded; the reader says
// where it stopped instead of failing.
//
// Not thread-safe: one reader a loop.
class RecordingReader
{
public:
    // Larger pictures are refused: a damaged header could otherwise ask for
    // gigabytes of buffer.
    static constexpr qint64 max_pixels = qint64(8192) * 8192;

    // Opens the recording at path. Throws std::runtime_error with a readable
    // reason when it holds no video that can be decoded.
    explicit RecordingReader(const QString& path);
    ~RecordingReader();
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    // The size of the decoded pictures.
    QSize frame_size() const;
    // Seconds from the first frame to the end, none when the file does not say.
    std::optional<double> duration() const;

    // Reads the recording again from its start, as if just opened: the
    // frames read so far are read once more. Throws as the constructor does.
    void restart();

    // Decodes the next frame; its presentation time in seconds from the start
    // of the recording, none at the end or where decoding stopped.
    std::optional<double> next_frame();
    // Reads no more of the file: next_frame() gives the frames the decoder
    // already holds, those read before, and then the end. With a thread of
    // its own for each core the decoder holds a frame for each, a second of
    // a recording or more, which a stop would otherwise leave out.
    void stop_reading();
    // While true, frames that no other frame is predicted from are not
    // decoded at all: a stretch known to be still loses nothing by it, as
    // a change shows in the next frame decoded, a few frames later at most.
    void skip_unreferenced(bool skip);
    // Converts area (within frame_size()) of the frame decoded last into
    // frame, reusing its buffer.
    void convert(const QRect& area, Frame& frame);

    // Why reading ended before the recording did, none when it reached the
    // end; time_reached() is then where it stopped.
    const std::optional<QString>& stopped_early() const;
    // The end of the last frame decoded, in seconds.
    double time_reached() const;
    // Packets the decoder refused and that were passed over.
    int damaged_packets() const;

private:
    struct Codec;
    static std::unique_ptr<Codec> _open(const QString& path);

    const QString _path;
    std::unique_ptr<Codec> _codec;
};
