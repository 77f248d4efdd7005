/*
 * Runs one SlideExtraction on a worker thread and hands its progress and its end back as signals.
 * start() refuses while the thread is joinable, clears the stop flag and launches _read(), which
 * builds the extraction, hooks its callbacks and runs it. During a reading the two threads share
 * only the stop flag; results travel as copies inside posted calls. The last posted call joins the
 * thread, which makes running() false again.
 */
#include "core/recording_extractor.h"

#include "core/capture_request.h"
#include "core/slide_extraction.h"

#include <exception>
#include <system_error>

RecordingExtractor::RecordingExtractor(QObject* parent)
    : QObject(parent)
{
}

RecordingExtractor::~RecordingExtractor()
{
    _stop = true;
    if (_thread.joinable())
        _thread.join();
}

bool RecordingExtractor::start(const QString& recording, const CaptureRequest& profile)
{
    if (running())
        return false;
    if (profile.save_path.isEmpty()) {
        Q_EMIT failed(QStringLiteral("Please set a save path first."), {});
        return false;
    }
    // An earlier cancel leaves the flag set, and a new reading would stop at once with it.
    _stop = false;
    try {
        _thread = std::thread([this, recording, profile, post = _relay.poster()] { _read(recording, profile, post); });
    } catch (const std::system_error& error) {
        Q_EMIT failed(QStringLiteral("Cannot read %1: %2").arg(recording, QString::fromUtf8(error.what())), {});
        return false;
    }
    Q_EMIT running_changed(true);
    return true;
}

void RecordingExtractor::cancel()
{
    _stop = true;
}

void RecordingExtractor::_read(const QString& recording, const CaptureRequest& profile, const Poster& post)
{
    using Clock = std::chrono::steady_clock;
    // Opened here too: a file on a slow disk, or a pipe, may keep its
    // opening waiting.
    std::optional<SlideExtraction> extraction;
    std::optional<QString> failure;
    try {
        extraction.emplace(recording, profile, SlideExtraction::Choices());
        const std::optional<double> duration = extraction->duration();
        const Clock::time_point started = Clock::now();
        Clock::time_point told = started;
        double position = 0.0;
        int saved = 0;
        const auto tell = [&] {
            told = Clock::now();
            const double elapsed = std::chrono::duration<double>(told - started).count();
            const double speed = elapsed > 0.0 ? position / elapsed : 0.0;
            // Captured by value, since these locals keep changing on the reading's thread; 120 s
            // of recording read in 30 s gives a speed of 4.
            post([this, position, duration, speed, saved] { Q_EMIT progressed(position, duration, speed, saved); });
        };
        extraction->on_frame = [&](double time) {
            position = time;
            if (Clock::now() - told >= progress_spacing)
                tell();
        };
        extraction->on_saved = [&](const QString&) {
            ++saved;
            tell();
        };
        tell();
        extraction->run(_stop);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // A constructor that threw leaves no extraction, hence the empty list.
    const QStringList saved = extraction ? extraction->saved() : QStringList();
    const QString remark = extraction && !failure ? extraction->remark().value_or(QString()) : QString();
    const bool cancelled = _stop;
    post([this, failure, saved, remark, cancelled] {
        // Joined before the signals, so that a slot told of the end may call start() again.
        _thread.join();
        Q_EMIT running_changed(false);
        if (failure)
            Q_EMIT failed(*failure, saved);
        else
            Q_EMIT finished(saved, remark, cancelled);
    });
}
