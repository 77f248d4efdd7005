#pragma once

#include <QImage>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

// A video file made from pictures the test paints, with the ffmpeg program:
// each picture is sent raw, frame by frame, and encoded as the arguments say.
class RecordingMaker
{
public:
    // encoder: the output options, such as { "-c:v", "libx264", "-pix_fmt", "yuv420p" }.
    RecordingMaker(const QString& path, QSize size, int frames_per_second, const QStringList& encoder);

    bool start();
    // picture, shown for frames frames.
    void add(const QImage& picture, int frames = 1);
    // Ends the file; false when ffmpeg failed, with its output in error().
    bool finish();
    const QString& error() const { return _error; }
    int frames() const { return _frames; }

private:
    QProcess _ffmpeg;
    QString _path;
    QSize _size;
    int _rate;
    QStringList _encoder;
    int _frames = 0;
    QString _error;
};
