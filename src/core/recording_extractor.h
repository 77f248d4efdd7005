#pragma once

#include "core/thread_relay.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

class CaptureRequest;

// The slides of a recording saved on a thread of its own, for a front end
// that must stay responsive meanwhile: one SlideExtraction at a time, with a
// profile's folder and slide options, its progress and its end told on the
// thread that made this object.
class RecordingExtractor : public QObject
{
    Q_OBJECT

public:
    // Progress is told no more often than this, and at each picture saved: a
    // dialog redrawn for every frame would cost more than the decoding.
    static constexpr std::chrono::milliseconds progress_spacing { 250 };

    explicit RecordingExtractor(QObject* parent = nullptr);
    // Stops a reading under way and waits for it: the picture waiting to be
    // still is saved, and nothing more is told.
    ~RecordingExtractor() override;

    bool running() const { return _thread.joinable(); }

    // Starts reading recording, with profile's folder, sensitivity and slide
    // options, over the whole picture. False when a reading is under way (a
    // front end greys its start out meanwhile), and when this one cannot
    // start, which failed tells.
    bool start(const QString& recording, const CaptureRequest& profile);
    // Ends the reading early, saving the picture waiting to be still, as an
    // interrupted `tarnwick extract` does; finished tells it as cancelled.
    void cancel();

Q_SIGNALS:
    void running_changed(bool running);
    // Where the reading is and how long the recording lasts, in seconds (no
    // duration when the file does not say), the reading's speed as a
    // multiple of real time and the pictures saved so far.
    void progressed(double position, std::optional<double> duration, double speed, int saved);
    // The recording was read to its end, or to a cancel; remark is what the
    // user should know of it (SlideExtraction::remark), empty when nothing.
    void finished(const QStringList& saved, const QString& remark, bool cancelled);
    // The file could not be read, the folder made or a picture written: the
    // one line to tell, and the pictures saved before, which stay.
    void failed(const QString& line, const QStringList& saved);

private:
    using Poster = std::function<void(std::function<void()>)>;

    // On the reading's thread: touches nothing of this object but the stop
    // flag, and hands everything else to post.
    void _read(const QString& recording, const CaptureRequest& profile, const Poster& post);

    std::thread _thread;
    std::atomic<bool> _stop { false };
    ThreadRelay _relay { this };
};
