#include "utils/change_detector.h"

#include "utils/frame_difference.h"
#include "utils/repeat_filter.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

ChangeDetector::ChangeDetector()
    : ChangeDetector(Settings())
{
}

ChangeDetector::ChangeDetector(Settings settings)
    : _settings(std::move(settings))
    , _first_picture_owed(_settings.save_first_picture)
{
    // Far enough to mean never, near enough that ten of it fit any clock.
    _settings.still_time = std::clamp(_settings.still_time, 0.0, 1e5);
    if (!(_settings.still_time >= 0.0))
        _settings.still_time = 0.0;
}

void ChangeDetector::set_sensitivity(double fraction)
{
    _settings.sensitivity = fraction;
}

double ChangeDetector::threshold() const
{
    return (1.0 - _settings.sensitivity) * 100.0;
}

std::optional<double> ChangeDetector::compare(Frame& frame, QString* problem)
{
    std::optional<double> change;
    if (_has_reference) {
        try {
            const double pixels = double(_reference.width) * double(_reference.height);
            if (!(pixels > 0.0))
                throw std::invalid_argument("the frames hold no pixels");
            change = double(FrameDifference::count_changed_pixels(_reference, frame)) / pixels * 100.0;
        } catch (const std::exception& error) {
            // Never a change: a picture of another size says nothing of the
            // slide. It is the reference from now on all the same.
            change = 0.0;
            if (problem)
                *problem = QString::fromUtf8(error.what());
        }
    }
    // Consecutive pictures are compared: the new one becomes the reference.
    std::swap(_reference, frame);
    _has_reference = true;
    return change;
}

ChangeDetector::Decision ChangeDetector::feed(Frame& frame, Time time)
{
    Decision decision;
    decision.threshold = threshold();
    decision.change = compare(frame, &decision.problem);
    const Time still(_settings.still_time);
    const bool waits = still.count() > 0.0;

    bool due = false;
    if (!decision.change) {
        // The first picture of the run, or one after the reference was
        // dropped: there is nothing to compare it with.
        if (_first_picture_owed) {
            _first_picture_owed = false;
            if (waits)
                _still_wait = StillWait { time, time };
            else
                due = true;
        }
    } else if (_still_wait) {
        // Any movement, a new change as much as the rest of a transition,
        // starts the wait over.
        if (*decision.change > still_noise_floor)
            _still_wait->last_motion = time;
    } else if (decision.detected()) {
        if (waits)
            _still_wait = StillWait { time, time };
        else
            due = true;
    }
    if (_still_wait
        && (time - _still_wait->last_motion >= still || time - _still_wait->started >= still * longest_still_wait)) {
        _still_wait.reset();
        due = true;
    }
    if (due)
        decision.action = Action::screenshot;
    else if (_still_wait)
        decision.action = Action::pending;
    return decision;
}

void ChangeDetector::reset_reference()
{
    _has_reference = false;
}

std::optional<ChangeDetector::Time> ChangeDetector::still_due() const
{
    if (!_still_wait)
        return std::nullopt;
    const Time still(_settings.still_time);
    return std::min(_still_wait->last_motion + still, _still_wait->started + still * longest_still_wait);
}

bool ChangeDetector::flush()
{
    // A first picture never fed is not owed: the run saw nothing.
    const bool owed = _still_wait.has_value();
    _still_wait.reset();
    return owed;
}

std::optional<QString> ChangeDetector::repeat_of(const Frame& picture) const
{
    if (!_settings.repeats)
        return std::nullopt;
    _last_signature = RepeatFilter::signature_of(picture);
    return _settings.repeats->find_repeat(picture, *_last_signature);
}

void ChangeDetector::saved(const Frame& picture, const QString& path)
{
    if (!_settings.repeats)
        return;
    RepeatFilter::Signature signature = _last_signature && _last_signature->width == picture.width
            && _last_signature->height == picture.height
        ? std::move(*_last_signature)
        : RepeatFilter::signature_of(picture);
    _last_signature.reset();
    _settings.repeats->add(std::move(signature), path);
}
