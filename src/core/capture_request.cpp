/*
 * Turns a profile form into a request for automatic capture and tells whether two requests would
 * run the same capture. Texts are copied as typed; they are parsed only when two numbers are
 * compared.
 */
#include "core/capture_request.h"

#include "utils/number_format.h"
#include "utils/profile_form.h"

#include <algorithm>
#include <exception>

namespace {

// Equal texts pass without parsing, so two identical unreadable entries count as the same.
// Otherwise both must parse: "2" equals "2.0", while "abc" differs from "2", as the exception
// means not equal.
bool same_number(const QString& one, const QString& other)
{
    if (one == other)
        return true;
    try {
        return NumberFormat::parse(one) == NumberFormat::parse(other);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

CaptureRequest CaptureRequest::from_form(const ProfileForm& form)
{
    CaptureRequest request;
    request.save_path = form.save_path;
    request.screenshot_area = form.screenshot_area;
    request.monitor_area = form.monitor_area;
    // Clamped while still 64 bits wide, so the narrowing to int cannot wrap: 0 becomes 1 and 250
    // becomes 100.
    request.sensitivity = int(std::clamp<qint64>(form.sensitivity, 1, 100));
    request.min_interval = form.min_interval;
    request.auto_stop = form.auto_stop_enabled;
    request.stop_after = form.auto_stop_duration;
    request.wait_until_still = form.wait_until_still;
    request.still_time = form.still_time;
    request.skip_repeats = form.skip_repeats;
    request.save_first_picture = form.save_first_picture;
    request.ignore_areas = form.ignore_areas;
    request.ocr_language = form.ocr_language;
    request.ignore_moving = form.ignore_moving;
    return request;
}

bool CaptureRequest::runs_as(const CaptureRequest& other) const
{
    // Paths and areas must match as text. Testing the switch of this side alone is enough for
    // stop_after and still_time, because the switches were found equal just before.
    return save_path == other.save_path && screenshot_area == other.screenshot_area
        && monitor_area == other.monitor_area && sensitivity == other.sensitivity
        && same_number(min_interval, other.min_interval) && auto_stop == other.auto_stop
        && (!auto_stop || same_number(stop_after, other.stop_after)) && wait_until_still == other.wait_until_still
        && (!wait_until_still || same_number(still_time, other.still_time)) && skip_repeats == other.skip_repeats
        && ignore_areas == other.ignore_areas && ignore_moving == other.ignore_moving;
}
