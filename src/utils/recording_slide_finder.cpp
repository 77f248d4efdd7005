#include "utils/recording_slide_finder.h"

#include "utils/recording_reader.h"

#include <chrono>
#include <cmath>
#include <utility>

namespace {

// Timestamps are rounded to their stream's time base: a frame this close
// before a check's time is taken as at it.
constexpr double time_slack = 1e-6;

} // namespace

QString RecordingSlideFinder::picture_name(const QString& base_name, double time)
{
    const qint64 seconds = qint64(std::floor(std::max(0.0, time)));
    return QStringLiteral("%1_%2-%3-%4")
        .arg(base_name)
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

RecordingSlideFinder::RecordingSlideFinder(RecordingReader& reader, Options options)
    : _reader(reader)
    , _options(std::move(options))
    , _detector(_options.rules)
    , _saver(_options.folder)
{
}

void RecordingSlideFinder::_learn_moving(const std::atomic<bool>& stop)
{
    ChangeDetector::Settings rules = _options.rules;
    // Only what moves is learnt: nothing is saved, nor taken as saved.
    rules.repeats.reset();
    ChangeDetector learner(rules);
    double next_check = 0.0;
    while (!stop.load(std::memory_order_relaxed)) {
        const std::optional<double> time = _reader.next_frame();
        if (!time || *time >= learning_time)
            break;
        if (*time + time_slack < next_check)
            continue;
        _reader.convert(_options.area, _frame);
        learner.feed(_frame, ChangeDetector::Time(*time - learning_time));
        next_check = (std::floor(*time / check_spacing + time_slack) + 1.0) * check_spacing;
    }
    _detector.learn_moving_from(learner);
    _reader.restart();
}

void RecordingSlideFinder::run(const std::atomic<bool>& stop)
{
    if (_options.rules.ignore_moving)
        _learn_moving(stop);
    std::optional<double> last_check;
    double next_check = 0.0;
    std::optional<double> last_time;
    for (bool stopping = false;;) {
        // A stop leaves what was read before it to be decoded and checked:
        // the slide waiting to be still is then the one shown at that point.
        if (!stopping && stop.load(std::memory_order_relaxed)) {
            _reader.stop_reading();
            stopping = true;
        }
        const std::optional<double> time = _reader.next_frame();
        if (!time)
            break;
        last_time = time;
        _finish_write(false);
        if (on_frame)
            on_frame(*time);
        // Checks fall on a grid of the recording's time, as a live loop's
        // fall on the clock's; a time that goes back (a spliced file) is a
        // check of its own.
        if (last_check && *time >= *last_check && *time + time_slack < next_check)
            continue;
        if (const std::optional<ChangeDetector::Time> due = _detector.still_due();
            due && _detector.has_reference() && due->count() + time_slack < *time) {
            // The picture compared last stayed on the screen until this
            // frame, so it was still when its wait ended: a live check would
            // have saved it then, before whatever this frame shows.
            _held = _detector.latest();
            const double at = due->count() + time_slack;
            _decide(_detector.feed(_held, ChangeDetector::Time(at)), at);
        }
        _reader.convert(_options.area, _frame);
        const ChangeDetector::Decision decision = _detector.feed(_frame, ChangeDetector::Time(*time));
        _decide(decision, *time);
        // Most of a talk is a still slide: until something moves, decoding
        // only the frames others are predicted from sees any change soon
        // enough, at a fraction of the cost. Not while parts that keep moving
        // are ignored: those are learnt from every check, and a slide still
        // around a camera is no still stretch.
        const bool still = decision.change && *decision.change <= ChangeDetector::still_noise_floor;
        _reader.skip_unreferenced(still && !_detector.pending() && !_options.rules.ignore_moving);
        last_check = time;
        next_check = (std::floor(*time / check_spacing + time_slack) + 1.0) * check_spacing;
    }
    // The end of the recording, or of the run: the picture on the screen is
    // the last there will be.
    if (_detector.flush()) {
        _save(_detector.latest(), _change_time.value_or(last_time.value_or(0.0)));
        _change_time.reset();
    }
    _finish_write(true);
}

void RecordingSlideFinder::_decide(const ChangeDetector::Decision& decision, double time)
{
    switch (decision.action) {
    case ChangeDetector::Action::pending:
        // Named after the moment the slide came, not after the end of its
        // wait: that is where a viewer would look for it.
        if (!_change_time)
            _change_time = time;
        break;
    case ChangeDetector::Action::screenshot:
        _save(_detector.latest(), _change_time.value_or(time));
        _change_time.reset();
        break;
    case ChangeDetector::Action::keep:
        _kept = _detector.latest();
        break;
    case ChangeDetector::Action::screenshot_kept:
        _save(_kept, _change_time.value_or(time));
        // The change that cut the wait short may wait in turn.
        _change_time.reset();
        if (_detector.pending())
            _change_time = time;
        break;
    case ChangeDetector::Action::none:
        break;
    }
}

void RecordingSlideFinder::_save(const Frame& picture, double at)
{
    // The picture written last may be the one this repeats.
    _finish_write(true);
    if (const std::optional<QString> earlier = _detector.repeat_of(picture)) {
        if (on_repeat)
            on_repeat(*earlier, at);
        return;
    }
    _writing = std::make_shared<const Frame>(picture);
    _written = std::async(std::launch::async, [this, picture = _writing, name = picture_name(_options.base_name, at)] {
        return _saver.write(*picture, name);
    });
}

void RecordingSlideFinder::_finish_write(bool wait)
{
    if (!_written.valid())
        return;
    if (!wait && _written.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    std::shared_ptr<const Frame> picture = std::move(_writing);
    const QString path = _written.get();
    _detector.saved(std::move(picture), path);
    if (on_saved)
        on_saved(path);
}
