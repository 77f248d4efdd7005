#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class RecordingReader;
class RecordingSlideFinder;
class CaptureRequest;

// One extraction of a recording's slides, as every front end runs it: the
// profile's folder and slide options, each choice given over them, the
// recording opened and its area checked before anything runs. The command
// line and the window differ only in how they show its progress.
//
// Not thread-safe: construct and run it on one thread at a time; only stop
// may be set from another, and the callbacks are called on the running one.
class SlideExtraction
{
public:
    // A recording's transitions are frames to skip: its slides always wait
    // to be still, this long when the profile does not say.
    static constexpr double default_wait = 1.0;

    // What the user chose over the profile for this recording alone.
    struct Choices
    {
        std::optional<QString> folder;
        // In percent.
        std::optional<int> sensitivity;
        // Seconds of stillness a slide waits for.
        std::optional<double> wait;
        bool skip_repeats = false;
        // The watched and saved part, in the recording's pixels; the whole
        // picture when none.
        std::optional<QRect> area;
        // Where changes never count, in the recording's pixels; what lies
        // outside the area has no effect.
        std::vector<QRect> ignore_areas;
        // Parts of the picture that keep moving do not count; when not
        // chosen, the profile says.
        bool ignore_moving = false;
    };

    // Opens the recording and makes the folder. Throws std::runtime_error
    // with the one line a user is told when the file cannot be read, the
    // area reaches past its picture or the folder cannot be made.
    SlideExtraction(const QString& recording, const CaptureRequest& profile, const Choices& choices);
    ~SlideExtraction();
    SlideExtraction(const SlideExtraction&) = delete;
    SlideExtraction& operator=(const SlideExtraction&) = delete;

    // "HH:MM:SS" of a position in a recording.
    static QString clock_text(double seconds);
    // How far a reading is: "42% 00:01:02 of 00:10:06, 3.4x real time",
    // without what is not known; speed is seconds of the recording read a
    // second, 0 when not known yet.
    static QString progress_text(double position, std::optional<double> duration, double speed);

    // A picture was saved at path.
    std::function<void(const QString& path)> on_saved;
    // A picture at time was not saved, as it repeats the one at earlier.
    std::function<void(const QString& earlier, double time)> on_repeat;
    // A frame at time was decoded.
    std::function<void(double time)> on_frame;

    const QString& recording() const { return _recording; }
    const QString& folder() const { return _folder; }
    // Seconds from the first frame to the end, none when the file does not say.
    std::optional<double> duration() const;

    // Reads the recording to its end, or until stop is set, saving the
    // picture still waiting to be still then. Throws std::runtime_error
    // with the line to tell when a picture cannot be written; what was
    // saved before stays.
    void run(const std::atomic<bool>& stop);

    // The pictures saved so far, in the order of the recording.
    const QStringList& saved() const { return _saved; }
    // What the user should know of a recording read to an end: where
    // decoding stopped early, or that damaged packets were passed over;
    // none when it read cleanly or was stopped.
    std::optional<QString> remark() const;

private:
    const QString _recording;
    QString _folder;
    std::unique_ptr<RecordingReader> _reader;
    std::unique_ptr<RecordingSlideFinder> _finder;
    QStringList _saved;
    bool _stopped = false;
};
