#include "utils/screen_capture.h"

#include "platform/platform_factory.h"
#include "platform/screen_grabber.h"

#include <QDir>

#include <stdexcept>

ScreenCapture::ScreenCapture(const QString& save_path_, double sensitivity_percent,
                             std::unique_ptr<ScreenGrabber> grabber)
    : save_path(save_path_)
    , _sensitivity(sensitivity_percent / 100.0)
{
    if (!QDir().mkpath(save_path))
        throw std::runtime_error("could not create folder " + save_path.toStdString());
    sct = grabber ? std::move(grabber) : PlatformFactory::create_screen_grabber();
}

ScreenCapture::~ScreenCapture() = default;

void ScreenCapture::set_monitor_area(const QString& area)
{
    monitor_area = CaptureRegion::from_area_text(area);
}

void ScreenCapture::set_screenshot_area(const QString& area)
{
    screenshot_area = CaptureRegion::from_area_text(area);
}

std::optional<QString> ScreenCapture::capture_screenshot()
{
    return std::nullopt;
}

void ScreenCapture::start_monitoring(double) {}
void ScreenCapture::stop_monitoring() { _running = false; }
void ScreenCapture::pause_monitoring() { _paused = true; }
void ScreenCapture::resume_monitoring() { _paused = false; }
bool ScreenCapture::check_for_changes() { return false; }

double ScreenCapture::sensitivity() const
{
    std::lock_guard<std::mutex> lock(_sensitivity_lock);
    return _sensitivity;
}

void ScreenCapture::sensitivity(double fraction)
{
    std::lock_guard<std::mutex> lock(_sensitivity_lock);
    _sensitivity = fraction;
}

void ScreenCapture::update_sensitivity(double percent) { sensitivity(percent / 100.0); }
void ScreenCapture::set_sensitivity(double percent) { update_sensitivity(percent); }
void ScreenCapture::force_sensitivity_update() {}
void ScreenCapture::restart_monitoring(double min_interval) { start_monitoring(min_interval); }
