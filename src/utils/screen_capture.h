#pragma once

#include "platform/change_source.h"
#include "platform/frame.h"
#include "platform/screen_grabber.h"
#include "utils/capture_region.h"
#include "utils/change_detector.h"
#include "utils/check_pacer.h"
#include "utils/monitor_options.h"
#include "utils/monitor_run.h"
#include "utils/screenshot_failure.h"
#include "utils/screenshot_saver.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The capture engine: one object per capture job. Shared between the window
// and the monitoring thread that runs its loop; it closes its grabber when the
// last holder lets go.
class ScreenCapture
{
public:
    // Creates the save folder (throws std::runtime_error when it cannot), then
    // takes the grabber, which must not be null. Without a change source the
    // loop looks at the screen at a steady pace.
    ScreenCapture(const QString& save_path, double sensitivity, std::unique_ptr<ScreenGrabber> grabber,
        std::unique_ptr<ChangeSource> change_source = nullptr);
    ~ScreenCapture();

    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    // How long a loop goes on while every screenshot it owes fails to be
    // written, before it ends.
    static constexpr std::chrono::seconds write_failure_limit = ScreenshotSaver::write_failure_limit;

    void set_monitor_area(const QString& area);
    void set_screenshot_area(const QString& area);
    // The saved file's path; none on failure, which failure then holds.
    std::optional<QString> capture_screenshot(ScreenshotFailure* failure = nullptr);

    // Runs a new loop on the calling thread until it is stopped.
    void start_monitoring(double min_interval = 1.0);
    // For a loop launched on another thread: the run is made the engine's
    // current one at once, on the launching thread, so that a stop or a pause
    // that comes before the new thread reaches its loop still holds. It ends
    // the run that was current before.
    std::shared_ptr<MonitorRun> begin_run(bool paused = false);
    // Runs the loop for a run from begin_run; returns why it ended when that
    // was not a stop: the engine refused to monitor, or a check failed. A
    // screenshot that waits for the area to be still when the run is
    // stopped is saved before it returns.
    std::optional<QString> run_monitoring(const std::shared_ptr<MonitorRun>& run, double min_interval);
    // These act on the current run.
    void stop_monitoring();
    void pause_monitoring();
    void resume_monitoring();
    bool is_running() const;
    bool is_paused() const;
    bool check_for_changes();

    double sensitivity() const;
    void sensitivity(double fraction);
    void update_sensitivity(double percent);
    void set_sensitivity(double percent);
    void force_sensitivity_update();
    void restart_monitoring(double min_interval = 1.0);

    QString save_path;
    std::optional<CaptureRegion> monitor_area;
    std::optional<CaptureRegion> screenshot_area;
    std::function<void(const QString&)> on_screenshot;
    // Called on the thread that took it, for every screenshot not saved.
    std::function<void(const ScreenshotFailure&)> on_screenshot_failed;
    // Called on the loop's thread with each measured change, in percent.
    std::function<void(double)> on_change;
    // Called on the loop's thread each time the loop takes a reference
    // picture: from then on a change is seen, so the run is watching.
    std::function<void()> on_watching;
    // Read by the loop when it starts.
    MonitorOptions options;
    // Called on the loop's thread with the earlier file, for each screenshot
    // not written because it repeats that file.
    std::function<void(const QString&)> on_repeat_skipped;

private:
    using Clock = std::chrono::steady_clock;

    std::shared_ptr<MonitorRun> _current_run() const;
    // capture_screenshot without its log line. With a detector, a
    // screenshot that repeats one it saved is not written: none is returned,
    // and repeat_of holds the earlier file.
    // A picture given is saved instead of a grab.
    std::optional<QString> _capture_screenshot(ScreenshotFailure& failure, ChangeDetector* detector = nullptr,
        std::optional<QString>* repeat_of = nullptr, const Frame* picture = nullptr);
    void _grab(const CaptureRegion& area, Frame& frame);
    // One check of the loop: grabs monitor_area, feeds it to the detector
    // and logs what it decided. Throws what the grab throws.
    ChangeDetector::Decision _check(Clock::time_point now);
    // The screenshot a decision asked for, its outcome told to the saver;
    // sets last_capture_time when one was taken. Throws to end the run.
    void _take_screenshot(ScreenshotSaver& saver, Clock::time_point now,
        std::optional<Clock::time_point>& last_capture_time, const Frame* picture = nullptr);
    // The screenshot area now, for the detector's kept picture; false when
    // it could not be grabbed.
    bool _keep_picture();
    // Grabs monitor_area into the spare frame and hands it to the detector.
    // Called with _detector_lock held.
    void _grab_for_detector();
    // The pacer's part of a check; called with _detector_lock held.
    void _pace_check();

    // Keeps the change source on the monitor area for the life of one loop.
    class ChangeWatch
    {
    public:
        ChangeWatch(ScreenCapture& engine, const std::shared_ptr<MonitorRun>& run);
        ~ChangeWatch();
        ChangeWatch(const ChangeWatch&) = delete;
        ChangeWatch& operator=(const ChangeWatch&) = delete;

    private:
        ScreenCapture& _engine;
    };
    // Returns when the loop's next check is due, or at once when its run is
    // stopped; while paused it waits for the resume. A check is due after a
    // reported change has settled, or at the steady pace without reports,
    // never within min_interval of the last screenshot; and when the
    // detector's waiting screenshot is due at the latest.
    void _wait_for_next_check(const std::shared_ptr<MonitorRun>& run,
        const std::optional<Clock::time_point>& last_capture_time, std::chrono::duration<double> spacing);
    // Both called with _detector_lock held, on the loop's thread.
    void _watch_changes(const std::shared_ptr<MonitorRun>& run);
    void _unwatch_changes();
    void _log_polling(const QString& reason);

    double _sensitivity;
    mutable std::mutex _sensitivity_lock;

    // The rules of the run, with the reference frame, and the frame the next
    // grab fills: its buffer is the one the reference gave back, so a check
    // allocates nothing.
    std::mutex _detector_lock;
    ChangeDetector _detector;
    Frame _spare_frame;
    // The loop's: the screenshot area as it was when a waiting change had
    // been still a little while.
    Frame _kept_frame;
    bool _has_kept_frame = false;
    // Set from any thread; the loop drops its reference at its next check.
    std::atomic<bool> _discard_reference { false };
    // Under _detector_lock: when to check, from what the change source says.
    std::unique_ptr<ChangeSource> _change_source;
    CheckPacer _pacer;
    bool _watch_requested = false;
    bool _polling_logged = false;

    mutable std::mutex _run_lock;
    std::shared_ptr<MonitorRun> _run;
    // Held by a loop for its whole run: a restarted loop waits until the one
    // before it has seen its stop, so the two never share the detector.
    std::mutex _loop_lock;

    // One grab at a time: the GUI thread may take a screenshot through the
    // engine whose loop is grabbing on the monitoring thread.
    std::mutex _grab_lock;
    // The buffer of the screenshots; one at a time.
    std::mutex _screenshot_lock;
    Frame _screenshot_frame;
    std::unique_ptr<ScreenGrabber> sct;
    // Why the last area text given was refused, for a screenshot asked for
    // with no area.
    QString _screenshot_area_problem;
    QString _monitor_area_problem;
};
