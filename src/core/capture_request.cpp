#include "core/capture_request.h"

#include "utils/profile_form.h"

#include <algorithm>

CaptureRequest CaptureRequest::from_form(const ProfileForm& form)
{
    CaptureRequest request;
    request.save_path = form.save_path;
    request.screenshot_area = form.screenshot_area;
    request.monitor_area = form.monitor_area;
    request.sensitivity = int(std::clamp<qint64>(form.sensitivity, 1, 100));
    request.min_interval = form.min_interval;
    request.auto_stop = form.auto_stop_enabled;
    request.stop_after = form.auto_stop_duration;
    request.wait_until_still = form.wait_until_still;
    request.still_time = form.still_time;
    request.skip_repeats = form.skip_repeats;
    request.save_first_picture = form.save_first_picture;
    return request;
}
