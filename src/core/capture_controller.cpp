#include "core/capture_controller.h"

#include "core/countdown.h"
#include "core/engine_slot.h"
#include "core/event_log.h"
#include "core/run_summary.h"
#include "utils/monitor_run.h"
#include "utils/number_format.h"
#include "utils/repeat_filter.h"
#include "utils/screen_capture.h"

#include <QTimer>

#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace {

QString reason_of(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

const QString no_countdown = QStringLiteral("Time left: --:--:--");

} // namespace

CaptureController::CaptureController(
    EngineSlot& engine_slot, EventLog& event_log, QObject* parent, int countdown_period_ms)
    : QObject(parent)
    , _engine_slot(engine_slot)
    , _event_log(event_log)
    , _countdown_period_ms(countdown_period_ms)
{
    connect(&_engine_slot, &EngineSlot::screenshot_taken, this, &CaptureController::_handle_screenshot_taken);
    connect(&_engine_slot, &EngineSlot::screenshot_failed, this, &CaptureController::screenshot_failed);
    connect(&_engine_slot, &EngineSlot::repeat_skipped, this, &CaptureController::_handle_repeat_skipped);
}

CaptureController::~CaptureController() = default;

// A change made while paused is what will run at the resume, so it stands for the run until then.
// None when idle, since stop_capture clears both.
std::optional<CaptureRequest> CaptureController::run_request() const
{
    return _restart_on_resume ? _restart_on_resume : _run_request;
}

// False while paused too, and before the first run with auto-stop, when there is no timer yet.
bool CaptureController::countdown_active() const
{
    return _auto_stop_timer && _auto_stop_timer->isActive();
}

// True when the text is missing, so that a chain of these calls joined by || stops at the first
// gap and gives one warning.
bool CaptureController::_report_missing(const QString& text, const QString& what)
{
    if (!text.isEmpty())
        return false;
    Q_EMIT warning(QStringLiteral("Please set %1 first.").arg(what));
    return true;
}

bool CaptureController::start_capture(const CaptureRequest& request)
{
    // Checked before the old run is stopped, so a start refused for a missing text leaves a run
    // under way as it is. A number that does not parse is found only in _start, after that stop.
    if (_report_missing(request.save_path, QStringLiteral("a save path"))
        || _report_missing(request.screenshot_area, QStringLiteral("a screenshot area"))
        || _report_missing(request.monitor_area, QStringLiteral("a monitor area")))
        return false;
    // A second start from a front end that does not grey out Start ends the
    // run before it, or two loops would save and count for one capture.
    if (_state != CaptureState::idle)
        stop_capture();
    try {
        return _start(request, RunStart::fresh);
    } catch (const std::exception& error) {
        Q_EMIT this->error(QStringLiteral("Failed to start capture: %1").arg(reason_of(error)));
        // Takes back whatever _start had set up before it threw and tells the views that the state
        // is idle.
        stop_capture();
        return false;
    }
}

bool CaptureController::_start(const CaptureRequest& request, RunStart kind)
{
    // Every field is read before anything starts, so that a field in error
    // can never leave a loop saving screenshots behind its message.
    const double min_interval = NumberFormat::parse(request.min_interval);
    std::optional<int> countdown;
    if (request.auto_stop)
        countdown = Countdown::seconds_for_minutes(NumberFormat::parse(request.stop_after));
    MonitorOptions options;
    if (request.wait_until_still) {
        options.still_time = NumberFormat::parse(request.still_time);
        if (!(options.still_time > 0.0))
            throw std::invalid_argument("the still time must be more than 0 seconds");
    }
    options.save_first_picture = request.save_first_picture;
    for (const QString& area : request.ignore_areas) {
        QString problem;
        const std::optional<CaptureRegion> region = CaptureRegion::parse_area(QStringLiteral("ignore"), area, problem);
        if (!region)
            throw std::invalid_argument(problem.toStdString());
        options.ignore_areas.push_back(region->to_rect());
    }
    options.ignore_moving = request.ignore_moving;
    const bool goes_on = kind == RunStart::goes_on;
    if (request.skip_repeats)
        options.repeats = goes_on && _repeats ? _repeats : std::make_shared<RepeatFilter>();
    const std::shared_ptr<RunPaths> paths = goes_on && _run_paths ? _run_paths : std::make_shared<RunPaths>();

    const std::shared_ptr<ScreenCapture> engine = _engine_slot.create_engine(request.save_path, request.sensitivity);
    engine->set_screenshot_area(request.screenshot_area);
    engine->set_monitor_area(request.monitor_area);
    engine->on_change = _meter.reporter();
    _watching = false;
    engine->on_watching = [post = _watching_relay.poster(), this, engine = std::weak_ptr<ScreenCapture>(engine)] {
        post([this, engine] {
            // Only the engine of the run under way: a loop it replaced may
            // still be taking its last picture.
            if (_watching || engine.lock() != _engine_slot.engine())
                return;
            _watching = true;
            Q_EMIT watching_started();
        });
    };
    engine->options = options;
    engine->on_screenshot = [paths, tell = std::move(engine->on_screenshot)](const QString& path) {
        {
            std::lock_guard<std::mutex> lock(paths->lock);
            paths->written.insert(path);
        }
        if (tell)
            tell(path);
    };

    // The run carries the state this controller holds from the first moment,
    // so a Pause that comes before the loop's thread is up still holds.
    const std::shared_ptr<MonitorRun> run = engine->begin_run();
    _loops.start(engine, run, min_interval,
        [this](const std::shared_ptr<MonitorRun>& run, const std::optional<QString>& failure) {
            _handle_loop_ended(run, failure);
        });
    // The run exists: only now is the last one's record let go, so that a
    // start that fails leaves it to export.
    _engine_slot.put(engine);
    _run = run;
    _repeats = options.repeats;
    _restart_on_resume.reset();
    _run_request = request;
    if (!goes_on) {
        _run_files.clear();
        _run_paths = paths;
        _captures_at_start = _captures;
    }

    _auto_stop = request.auto_stop;
    if (countdown) {
        _countdown_seconds = *countdown;
        _time_remaining = *countdown;
        if (!_auto_stop_timer) {
            _auto_stop_timer = new QTimer(this);
            connect(_auto_stop_timer, &QTimer::timeout, this, &CaptureController::_update_timer);
        }
        _update_timer_display();
        _start_countdown();
    }
    _set_state(CaptureState::running);

    _event_log.log(QStringLiteral("Started monitoring with sensitivity %1% and min interval %2s")
                       .arg(request.sensitivity)
                       .arg(NumberFormat::display(min_interval)));
    _event_log.log(QStringLiteral("Monitor area: %1").arg(request.monitor_area));
    _event_log.log(QStringLiteral("Screenshot area: %1").arg(request.screenshot_area));
    return true;
}

// Works from any state, idle included, and keeps the run's file list for an export afterwards.
void CaptureController::stop_capture()
{
    if (const std::shared_ptr<ScreenCapture> engine = _engine_slot.engine()) {
        engine->stop_monitoring();
        _engine_slot.clear();
    }
    // The loop wakes and ends by itself; a grab or a write under way ends first.
    if (_run) {
        _run->stop();
        // Once this is let go, _handle_loop_ended no longer recognises the stopped loop, so a
        // failure it reports late is ignored.
        _run.reset();
    }
    if (_auto_stop_timer)
        _auto_stop_timer->stop();
    _run_request.reset();
    _restart_on_resume.reset();
    _meter.clear();
    Q_EMIT time_left_changed(no_countdown);
    _set_state(CaptureState::idle);
    _event_log.log(QStringLiteral("Stopped monitoring"));
}

// A toggle: a call while paused resumes. It does nothing when idle.
void CaptureController::pause_capture()
{
    if (_state == CaptureState::idle || !_run)
        return;
    if (_state == CaptureState::running) {
        _restart_on_resume.reset();
        _run->pause();
        // The second under way is dropped: the resume starts a whole period again with the same
        // time left.
        if (_auto_stop_timer)
            _auto_stop_timer->stop();
        _set_state(CaptureState::paused);
        _event_log.log(QStringLiteral("Monitoring paused"));
    } else {
        _run->resume();
        // The timer outlives the run that made it, so _auto_stop has to tell whether this run
        // counts down.
        if (_auto_stop && _time_remaining > 0 && _auto_stop_timer)
            _start_countdown();
        _set_state(CaptureState::running);
        _event_log.log(QStringLiteral("Monitoring resumed"));
        // Taken out of the member first, because _restart calls stop_capture, which resets that
        // member while the request is still needed.
        if (std::optional<CaptureRequest> restart = std::exchange(_restart_on_resume, std::nullopt))
            _restart(*restart);
    }
}

void CaptureController::change_sensitivity(int value, const CaptureRequest& request)
{
    if (_state == CaptureState::idle)
        return;
    CaptureRequest restart = request;
    restart.sensitivity = value;
    // Not the first picture again: the run goes on.
    restart.save_first_picture = false;
    // A paused loop looks at nothing; the new value counts from the resume.
    if (_state == CaptureState::paused) {
        // Replaces an earlier change made in the same pause, so the last value wins.
        _restart_on_resume = restart;
        return;
    }
    _restart(restart);
}

void CaptureController::_restart(const CaptureRequest& restart)
{
    // A new engine takes the new value; the countdown goes on where it was,
    // even when the new start is refused. The stopped loop saves a
    // screenshot that waited for the area to be still, told to this run.
    const int remembered = _time_remaining;
    stop_capture();
    // A text missing here leaves capture stopped, since the old run has already ended.
    if (!_report_missing(restart.save_path, QStringLiteral("a save path"))
        && !_report_missing(restart.screenshot_area, QStringLiteral("a screenshot area"))
        && !_report_missing(restart.monitor_area, QStringLiteral("a monitor area"))) {
        try {
            _start(restart, RunStart::goes_on);
        } catch (const std::exception& error) {
            Q_EMIT this->error(QStringLiteral("Failed to start capture: %1").arg(reason_of(error)));
            stop_capture();
        }
    }
    // _start has just set the full time: with a countdown of 600 seconds and 240 left, this puts
    // 240 back and shows it.
    if (restart.auto_stop) {
        _time_remaining = remembered;
        _update_timer_display();
        if (_auto_stop_timer)
            _start_countdown();
    }
}

void CaptureController::reset_captures()
{
    _captures = 0;
    Q_EMIT captures_changed(_captures);
    _repeats_skipped = 0;
    Q_EMIT repeats_skipped_changed(_repeats_skipped);
}

// Leaves the state and the run alone, so it can be taken while automatic capture goes on. It
// returns the file's path, or none after a warning or an error has been sent.
std::optional<QString> CaptureController::single_shot(const QString& save_path, const QString& area)
{
    _event_log.log(QStringLiteral("single_shot method triggered"));
    try {
        _event_log.log(QStringLiteral("Save path: %1").arg(save_path));
        _event_log.log(QStringLiteral("Screenshot area: %1").arg(area));
        if (save_path.isEmpty()) {
            _event_log.log(QStringLiteral("Error: No save path set"));
            _report_missing(save_path, QStringLiteral("a save path"));
            return std::nullopt;
        }
        if (area.isEmpty()) {
            _event_log.log(QStringLiteral("Error: No screenshot area set"));
            _report_missing(area, QStringLiteral("a screenshot area"));
            return std::nullopt;
        }

        // Declared outside the block so that the result and the reason outlive the engine.
        std::optional<QString> path;
        ScreenshotFailure failure;
        {
            // A private engine, apart from the engine slot; its grabber
            // closes when this block ends.
            _event_log.log(QStringLiteral("Creating ScreenCapture instance"));
            const std::shared_ptr<ScreenCapture> engine = _engine_slot.create_private_engine(save_path);
            engine->set_screenshot_area(area);
            _event_log.log(QStringLiteral("Attempting to capture screenshot"));
            path = engine->capture_screenshot(&failure);
        }
        // A grab that reports failure gives a warning, with the bare reason sent apart for
        // listeners that word it themselves; an exception gives an error instead.
        if (!path) {
            _event_log.log(QStringLiteral("Screenshot capture failed - no filename returned"));
            Q_EMIT screenshot_failed(failure.reason);
            Q_EMIT warning(QStringLiteral("Failed to capture screenshot: %1").arg(failure.reason));
            return std::nullopt;
        }
        _event_log.log(QStringLiteral("Screenshot captured successfully: %1").arg(*path));
        ++_captures;
        Q_EMIT captures_changed(_captures);
        Q_EMIT screenshot_taken(*path);
        return path;
    } catch (const std::exception& error) {
        const QString reason = reason_of(error);
        _event_log.log(QStringLiteral("Error in single_shot: %1").arg(reason));
        Q_EMIT this->error(QStringLiteral("Failed to capture screenshot: %1").arg(reason));
        return std::nullopt;
    }
}

// Unlike stop_capture, this waits for the loops, up to the timeout, and leaves the controller's
// state as it was.
bool CaptureController::stop_all_loops(std::chrono::milliseconds timeout)
{
    return _loops.stop_all(timeout);
}

void CaptureController::_set_state(CaptureState state)
{
    // Told even when unchanged: a stop from idle still resets the view.
    _state = state;
    Q_EMIT state_changed(state);
}

// Needs the timer to exist, which the callers see to. Each tick takes one second off whatever the
// period, so a shorter period makes the countdown run faster.
void CaptureController::_start_countdown()
{
    _auto_stop_timer->start(_countdown_period_ms);
}

// One tick: from 2 it shows 1, then at the next tick shows 0 and ends the run at once.
void CaptureController::_update_timer()
{
    if (_time_remaining <= 0)
        return;
    --_time_remaining;
    _update_timer_display();
    if (_time_remaining == 0) {
        const int taken = _captures - _captures_at_start;
        stop_capture();
        // Sent after the stop, so that listeners find capture idle. The summary gets the full
        // length of the countdown, not the time left, and the request to close comes last.
        Q_EMIT ended_by_itself(QStringLiteral("stopped %1").arg(RunSummary::after(_countdown_seconds, taken)));
        if (_close_on_finish)
            Q_EMIT close_requested();
    }
}

void CaptureController::_update_timer_display()
{
    Q_EMIT time_left_changed(Countdown::display(_time_remaining));
}

void CaptureController::_handle_screenshot_taken(const QString& path)
{
    ++_captures;
    // The path set outlives the stop, so a picture finished just after it still joins the run's
    // files. Removing the path as it is listed keeps a file told twice from being listed twice. A
    // path not in the set is counted but not listed.
    if (_run_paths) {
        std::lock_guard<std::mutex> lock(_run_paths->lock);
        if (_run_paths->written.remove(path))
            _run_files.append(path);
    }
    Q_EMIT captures_changed(_captures);
    _event_log.log(QStringLiteral("Screenshot taken: %1").arg(path));
    Q_EMIT screenshot_taken(path);
}

void CaptureController::_handle_repeat_skipped(const QString& earlier)
{
    ++_repeats_skipped;
    Q_EMIT repeats_skipped_changed(_repeats_skipped);
    _event_log.log(QStringLiteral("Skipped repeat of %1").arg(earlier));
}

void CaptureController::_handle_loop_ended(
    const std::shared_ptr<MonitorRun>& run, const std::optional<QString>& failure)
{
    // No failure means the loop ended as asked, and another run means it was stopped or replaced;
    // neither may stop the capture now under way.
    if (!failure || run != _run)
        return;
    // Stops first, so that listeners to the signals below find capture idle and can start it
    // again.
    stop_capture();
    Q_EMIT loop_failed(*failure);
    Q_EMIT ended_by_itself(QStringLiteral("capture stopped: %1").arg(*failure));
    Q_EMIT error(QStringLiteral("Capture stopped: %1").arg(*failure));
}
