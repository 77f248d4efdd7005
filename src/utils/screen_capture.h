#pragma once

#include "platform/frame.h"
#include "platform/screen_grabber.h"
#include "utils/capture_region.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <chrono>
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
    // opens the grabber: the platform's, unless one is given.
    explicit ScreenCapture(
        const QString& save_path, double sensitivity = 50.0, std::unique_ptr<ScreenGrabber> grabber = nullptr);
    ~ScreenCapture();

    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    void set_monitor_area(const QString& area);
    void set_screenshot_area(const QString& area);
    std::optional<QString> capture_screenshot();

    void start_monitoring(double min_interval = 1.0);
    // For a loop launched on another thread: the caller reads stop_requests()
    // when it decides to start, and a stop that comes before the new thread
    // reaches its loop then still holds, instead of being overwritten.
    void start_monitoring_unless_stopped(double min_interval, std::uint64_t stop_requests_seen);
    std::uint64_t stop_requests() const { return _stop_requests; }
    void stop_monitoring();
    void pause_monitoring();
    void resume_monitoring();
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

    std::atomic<bool> _running { false };
    std::atomic<std::uint64_t> _stop_requests { 0 };
    std::atomic<bool> _paused { false };

private:
    using Clock = std::chrono::steady_clock;

    void _monitor(double min_interval, std::optional<std::uint64_t> stop_requests_seen);
    double _get_threshold() const;
    double _calculate_difference(const Frame& a, const Frame& b);
    void _grab(const CaptureRegion& area, Frame& frame);
    // Grabs monitor_area into the spare frame and compares it with the
    // reference, which it then replaces. Nothing when there was no reference
    // yet. Throws what the grab throws. Called with _detector_lock held.
    std::optional<double> _next_change();

    double _sensitivity;
    mutable std::mutex _sensitivity_lock;

    // The reference frame and the spare one that the next grab fills; their
    // buffers are reused, so a check allocates nothing.
    std::mutex _detector_lock;
    Frame _frames[2];
    int _reference_index = 0;
    bool _has_reference = false;
    // Set from any thread; the loop drops its reference at its next check.
    std::atomic<bool> _discard_reference { false };

    // When the loop last saved a screenshot; none before the first. A steady
    // clock, so that setting the wall clock neither stalls nor hastens it.
    std::optional<Clock::time_point> last_capture_time;

    // One grab at a time: the GUI thread may take a screenshot through the
    // engine whose loop is grabbing on the monitoring thread.
    std::mutex _grab_lock;
    std::unique_ptr<ScreenGrabber> sct;
};
