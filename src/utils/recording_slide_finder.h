#pragma once

#include "platform/frame.h"
#include "utils/change_detector.h"
#include "utils/screenshot_saver.h"

#include <QRect>
#include <QString>

#include <atomic>
#include <functional>
#include <future>
#include <memory>

class RecordingReader;

// The slides of a recording: its frames go through the rules the screen's
// are held to, with the recording's timestamps as the clock, as fast as they
// decode. Every frame is decoded, but only one each check_spacing of the
// recording is converted and compared, the pace of a live check.
//
// Not thread-safe: run on one thread; only stop may be set from another.
class RecordingSlideFinder
{
public:
    // Seconds of the recording between two comparisons, at most.
    static constexpr double check_spacing = 0.1;
    // When parts that keep moving are ignored, the recording's first
    // seconds are read once ahead to learn them, and then from the start:
    // live, a camera there from the start is found after MovingCells'
    // window, and until then holds back the slide shown first. A second
    // over the window, so that what starts moving with the recording's
    // first frames is known by the end.
    static constexpr double learning_time = 4.0;

    struct Options
    {
        // The watched and saved part of the picture, in the recording's pixels.
        QRect area;
        // Ignored areas are from the top-left corner of area, area_size its size.
        ChangeDetector::Settings rules;
        QString folder;
        // The recording's name without its extension: pictures are named
        // "{base_name}_HH-MM-SS".
        QString base_name;
    };

    // "{base_name}_HH-MM-SS" for a picture at time seconds of the recording.
    static QString picture_name(const QString& base_name, double time);

    RecordingSlideFinder(RecordingReader& reader, Options options);

    // A picture was saved at path.
    std::function<void(const QString& path)> on_saved;
    // A picture at time was not saved, as it repeats the one at earlier.
    std::function<void(const QString& earlier, double time)> on_repeat;
    // A frame at time was decoded.
    std::function<void(double time)> on_frame;

    // Reads the recording to its end, or until stop is set, and saves the
    // picture still waiting to be still then. Throws std::runtime_error when
    // a picture cannot be written.
    void run(const std::atomic<bool>& stop);

private:
    // The learning pass: the checks of the first learning_time seconds,
    // timed as if just before the recording started.
    void _learn_moving(const std::atomic<bool>& stop);
    void _decide(const ChangeDetector::Decision& decision, double time);
    void _save(const Frame& picture, double at);
    // Takes up the write in flight once it has ended, or, when wait is
    // true, waits for it to end; rethrows its failure.
    void _finish_write(bool wait);

    RecordingReader& _reader;
    const Options _options;
    ChangeDetector _detector;
    ScreenshotSaver _saver;
    // Converted frames for the detector, and the picture held on the screen
    // until the next frame, fed again once a wait for stillness ends between
    // two frames; both keep their buffers from one frame to the next.
    Frame _frame;
    Frame _held;
    // The picture of a still stretch, in case the wait for it is cut short.
    Frame _kept;
    // When the change that a waiting picture is of was seen: its name.
    std::optional<double> _change_time;
    // The picture being written on a thread of its own while decoding goes
    // on: the decoder's threads would otherwise stand idle for each PNG.
    // One at a time, so that names and repeats are settled in order.
    std::shared_ptr<const Frame> _writing;
    std::future<QString> _written;
};
