#include "utils/change_detector.h"

#include "utils/frame_difference.h"
#include "utils/repeat_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

// The pixels that rects cover together, overlaps counted once.
std::uint64_t covered_pixels(const std::vector<QRect>& rects, int height)
{
    std::uint64_t covered = 0;
    std::vector<std::pair<int, int>> spans;
    for (int y = 0; y < height; ++y) {
        spans.clear();
        for (const QRect& rect : rects)
            if (y >= rect.top() && y <= rect.bottom())
                spans.emplace_back(rect.left(), rect.right() + 1);
        std::sort(spans.begin(), spans.end());
        int reached = 0;
        for (const auto& [left, right] : spans) {
            const int from = std::max(left, reached);
            if (right > from)
                covered += std::uint64_t(right - from);
            reached = std::max(reached, right);
        }
    }
    return covered;
}

} // namespace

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
    return std::max((1.0 - _settings.sensitivity) * 100.0, _settings.least_change);
}

std::uint64_t ChangeDetector::_mask_ignored(Frame& frame)
{
    const std::uint64_t all = std::uint64_t(frame.width) * std::uint64_t(frame.height);
    if (_settings.ignore_areas.empty() || frame.width != _reference.width || frame.height != _reference.height)
        return all;
    const QSize size(frame.width, frame.height);
    if (size != _mapped_size) {
        // Outward to whole pixels: a camera's edge never counts either.
        const QSize area = _settings.area_size.isValid() ? _settings.area_size : size;
        const double sx = double(size.width()) / double(area.width());
        const double sy = double(size.height()) / double(area.height());
        _ignored_pixels.clear();
        for (const QRect& rect : _settings.ignore_areas) {
            const int left = int(std::floor(rect.left() * sx));
            const int top = int(std::floor(rect.top() * sy));
            const int right = int(std::ceil((rect.right() + 1) * sx));
            const int bottom = int(std::ceil((rect.bottom() + 1) * sy));
            const QRect mapped = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)) & QRect(QPoint(0, 0), size);
            if (!mapped.isEmpty())
                _ignored_pixels.push_back(mapped);
        }
        _ignored_count = covered_pixels(_ignored_pixels, size.height());
        _mapped_size = size;
    }
    for (const QRect& rect : _ignored_pixels) {
        const std::size_t offset = std::size_t(rect.left()) * 4;
        const std::size_t length = std::size_t(rect.width()) * 4;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            std::memcpy(_reference.pixels.data() + std::size_t(y) * std::size_t(_reference.bytes_per_line) + offset,
                frame.row(y) + offset, length);
    }
    return all - _ignored_count;
}

std::uint64_t ChangeDetector::_count_outside_moving(const Frame& frame, std::optional<Time> time, std::uint64_t& pixels)
{
    const QSize size(frame.width, frame.height);
    if (!_moving || _moving->frame_size() != size)
        _moving.emplace(size, size == _mapped_size ? _ignored_pixels : std::vector<QRect>());
    // Against the picture before, the ignored areas already laid over it:
    // they never change, so never move.
    FrameDifference::count_changed_pixels_per_cell(_reference, frame, MovingCells::cell_side, _cell_changes);
    if (time && _reference_time)
        _moving->add_check(*_reference_time, *time, _cell_changes);
    pixels -= _moving->ignored_pixels();
    return _moving->counted(_cell_changes);
}

void ChangeDetector::learn_moving_from(const ChangeDetector& learner)
{
    _moving = learner._moving;
}

std::optional<double> ChangeDetector::compare(Frame& frame, QString* problem)
{
    return _compare(frame, std::nullopt, problem);
}

std::optional<double> ChangeDetector::_compare(Frame& frame, std::optional<Time> time, QString* problem)
{
    std::optional<double> change;
    if (_has_reference) {
        try {
            std::uint64_t watched = _mask_ignored(frame);
            if (!(watched > 0))
                throw std::invalid_argument("no pixel of the area is watched");
            const std::uint64_t changed
                = _settings.ignore_moving && frame.width == _reference.width && frame.height == _reference.height
                ? _count_outside_moving(frame, time, watched)
                : FrameDifference::count_changed_pixels(_reference, frame);
            change = double(changed) / double(watched) * 100.0;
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
    _reference_time = time;
    return change;
}

ChangeDetector::Decision ChangeDetector::feed(Frame& frame, Time time)
{
    Decision decision;
    decision.threshold = threshold();
    decision.change = _compare(frame, time, &decision.problem);
    const Time still(_settings.still_time);
    const bool waits = still.count() > 0.0;

    bool due = false;
    bool kept_due = false;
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
    } else if (_still_wait && *decision.change > still_noise_floor) {
        // Any movement, a new change as much as the rest of a transition,
        // starts the wait over; a change after a kept still stretch begins
        // the next transition, and the kept picture is the finished page.
        if (_still_wait->kept && decision.detected()) {
            kept_due = true;
            _still_wait = StillWait { time, time };
        } else {
            // A bullet added to the page: what was kept is not finished.
            _still_wait->last_motion = time;
            _still_wait->kept = false;
        }
    } else if (!_still_wait && decision.detected()) {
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
    if (kept_due)
        decision.action = Action::screenshot_kept;
    else if (due)
        decision.action = Action::screenshot;
    else if (_still_wait && !_still_wait->kept && still > Time(short_still)
        && time - _still_wait->last_motion >= Time(short_still)) {
        _still_wait->kept = true;
        decision.action = Action::keep;
    } else if (_still_wait) {
        decision.action = Action::pending;
    }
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
    const Time due = std::min(_still_wait->last_motion + still, _still_wait->started + still * longest_still_wait);
    // A still screen reports nothing: the picture to keep needs a look of
    // its own.
    if (!_still_wait->kept && still > Time(short_still))
        return std::min(due, _still_wait->last_motion + Time(short_still));
    return due;
}

bool ChangeDetector::flush()
{
    // A first picture never fed is not owed: the run saw nothing.
    const bool owed = _still_wait.has_value();
    _still_wait.reset();
    return owed;
}

std::vector<QRect> ChangeDetector::_ignored_in(const Frame& picture) const
{
    // A picture of the watched area itself, as a recording's and a screen's
    // whose screenshot area is the monitor area, has the ignored areas of
    // the frames; another area's picture keeps them whole.
    const QSize size(picture.width, picture.height);
    std::vector<QRect> ignored;
    if (size == _mapped_size)
        ignored = _ignored_pixels;
    // The parts moving now, too: the slides a repeat is looked for among
    // were saved while the camera moved as it moves now, their signatures
    // without the same cells. One saved before a part was found moving is
    // not recognised: it is saved again, never lost.
    if (_moving && _moving->frame_size() == size) {
        const std::vector<QRect> moving = _moving->ignored_rects();
        ignored.insert(ignored.end(), moving.begin(), moving.end());
    }
    return ignored;
}

std::optional<QString> ChangeDetector::repeat_of(const Frame& picture) const
{
    if (!_settings.repeats)
        return std::nullopt;
    const std::vector<QRect> ignored = _ignored_in(picture);
    _last_signature = RepeatFilter::signature_of(picture, ignored);
    return _settings.repeats->find_repeat(picture, *_last_signature, ignored);
}

void ChangeDetector::saved(const Frame& picture, const QString& path)
{
    if (_settings.repeats)
        saved(std::make_shared<const Frame>(picture), path);
}

void ChangeDetector::saved(std::shared_ptr<const Frame> picture, const QString& path)
{
    if (!_settings.repeats || !picture)
        return;
    RepeatFilter::Signature signature
        = _last_signature && _last_signature->width == picture->width && _last_signature->height == picture->height
        ? std::move(*_last_signature)
        : RepeatFilter::signature_of(*picture, _ignored_in(*picture));
    _last_signature.reset();
    _settings.repeats->add(std::move(signature), path, std::move(picture));
}
