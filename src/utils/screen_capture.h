#pragma once

#include "platform/frame.h"
#include "utils/capture_region.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class ScreenGrabber;

// The capture engine: one object per capture job. Shared between the window
// and the monitoring thread that runs its loop; it closes its grabber when the
// last holder lets go.
class ScreenCapture
{
public:
    // Creates the save folder (throws std::runtime_error when it cannot), then
    // opens the grabber: the platform's, unless one is given.
    explicit ScreenCapture(const QString& save_path, double sensitivity = 50.0,
                           std::unique_ptr<ScreenGrabber> grabber = nullptr);
    ~ScreenCapture();

    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    void set_monitor_area(const QString& area);
    void set_screenshot_area(const QString& area);
    std::optional<QString> capture_screenshot();

    void start_monitoring(double min_interval = 1.0);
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

    std::atomic<bool> _running{false};
    std::atomic<bool> _paused{false};

private:
    double _sensitivity;
    mutable std::mutex _sensitivity_lock;
    std::unique_ptr<ScreenGrabber> sct;
};
