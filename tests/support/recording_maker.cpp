/*
 * Pipes raw frames into an ffmpeg process that encodes them with the caller's options. start()
 * launches it with a fixed size and rate, add() converts and queues frames, and finish() closes
 * the pipe and judges the exit, in that order. make_talk() goes through the whole sequence, while
 * repeat() works on an existing file with a process of its own.
 */
#include "support/recording_maker.h"

#include "support/slide_pictures.h"

RecordingMaker::RecordingMaker(const QString& path, QSize size, int frames_per_second, const QStringList& encoder)
    : _path(path)
    , _size(size)
    , _rate(frames_per_second)
    , _encoder(encoder)
{
}

bool RecordingMaker::start()
{
    // Raw video has no header, so format, size and rate must be told. Options before -i describe
    // the input; those added after it describe the output.
    QStringList arguments { "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
        QStringLiteral("%1x%2").arg(_size.width()).arg(_size.height()), "-r", QString::number(_rate), "-i", "-" };
    arguments += _encoder;
    arguments += _path;
    _ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    _ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    if (!_ffmpeg.waitForStarted()) {
        _error = QStringLiteral("cannot start ffmpeg: %1").arg(_ffmpeg.errorString());
        return false;
    }
    return true;
}

void RecordingMaker::add(const QImage& picture, int frames)
{
    // ARGB32 pixels lie in memory as B, G, R, A on a little-endian machine, which is the bgra
    // named in start(). scaled() ignores the aspect ratio here, so each frame has exactly the size
    // ffmpeg expects; a frame of another size would shift all that follow.
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32).scaled(_size);
    QByteArray bytes;
    bytes.reserve(qsizetype(_size.width()) * _size.height() * 4);
    for (int y = 0; y < image.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(image.constScanLine(y)), qsizetype(image.width()) * 4);
    for (int frame = 0; frame < frames; ++frame) {
        // write() only queues. A 1920 x 1080 frame is 8,294,400 bytes, so the loop below waits
        // while more than 33,177,600 are queued.
        _ffmpeg.write(bytes);
        // Held to a few frames ahead, so that a long recording is not kept in memory.
        while (_ffmpeg.bytesToWrite() > bytes.size() * 4 && _ffmpeg.waitForBytesWritten(30000)) { }
    }
    _frames += frames;
}

bool RecordingMaker::make_talk(const QString& path, QSize size, const QList<QImage>& slides, QString* error)
{
    RecordingMaker talk(path, size, 25,
        { "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-movflags", "+faststart" });
    if (!talk.start()) {
        *error = talk.error();
        return false;
    }
    // Two slides give 40 frames, a fade of 10 and then 50: 100 frames, or 4 s at 25 a second. The
    // last slide has no fade after it and stays longer.
    for (int slide = 0; slide < slides.size(); ++slide) {
        if (slide > 0)
            for (const QImage& frame : SlidePictures::fade(slides[slide - 1], slides[slide], 10))
                talk.add(frame);
        talk.add(slides[slide], slide + 1 < slides.size() ? 40 : 50);
    }
    const bool made = talk.finish();
    *error = talk.error();
    return made;
}

bool RecordingMaker::repeat(const QString& from, int times, const QString& to, QString* error)
{
    QProcess loop;
    loop.setProcessChannelMode(QProcess::MergedChannels);
    loop.start(QStringLiteral("ffmpeg"),
        { "-hide_banner", "-loglevel", "error", "-y", "-stream_loop", QString::number(times), "-i", from, "-c", "copy",
            to });
    const bool ended = loop.waitForFinished(60000);
    *error = QString::fromUtf8(loop.readAll());
    return ended && loop.exitStatus() == QProcess::NormalExit && loop.exitCode() == 0;
}

bool RecordingMaker::finish()
{
    while (_ffmpeg.bytesToWrite() > 0 && _ffmpeg.waitForBytesWritten(30000)) { }
    // End of input tells ffmpeg to complete the file. With the pipe left open it would wait for
    // more frames until the time limit below.
    _ffmpeg.closeWriteChannel();
    const bool ended = _ffmpeg.waitForFinished(300000);
    // The channels are merged, so this holds ffmpeg's messages. It replaces the earlier error even
    // on success.
    _error = QString::fromUtf8(_ffmpeg.readAll());
    return ended && _ffmpeg.exitStatus() == QProcess::NormalExit && _ffmpeg.exitCode() == 0;
}
