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

    // A short talk at path: the slides, each 1.6 to 2 s, with 0.4 s
    // crossfades between them, at 25 frames a second in H.264. False, with
    // the reason in error, when ffmpeg failed.
    static bool make_talk(const QString& path, QSize size, const QList<QImage>& slides, QString* error);
    // The recording at from played times over into to, without decoding it.
    static bool repeat(const QString& from, int times, const QString& to, QString* error);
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
