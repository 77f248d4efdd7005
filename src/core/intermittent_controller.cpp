#include "core/intermittent_controller.h"

#include "core/engine_slot.h"
#include "core/event_log.h"
#include "core/run_summary.h"
#include "utils/number_format.h"
#include "utils/screen_capture.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// value × scale milliseconds, truncated toward zero, as a timer takes it.
// what names the field in the reason, e.g. "an interval of 2.5 seconds".
int timer_milliseconds(double value, double scale, const std::string& what)
{
    const double milliseconds = std::trunc(value * scale);
    if (milliseconds < 0)
        throw std::invalid_argument(what + " is negative");
    if (milliseconds > double(std::numeric_limits<int>::max()))
        throw std::invalid_argument(what + " is too long");
    return int(milliseconds);
}

void stop_and_drop(QTimer*& timer)
{
    if (!timer)
        return;
    timer->stop();
    // The timer may be the one whose timeout is being handled right now.
    timer->deleteLater();
    timer = nullptr;
}

} // namespace

IntermittentController::IntermittentController(EngineSlot& engine_slot, EventLog& event_log, QObject* parent)
    : QObject(parent)
    , _engine_slot(engine_slot)
    , _event_log(event_log)
{
}

bool IntermittentController::start_intermittent(const IntermittentRequest& request)
{
    if (request.save_path.isEmpty()) {
        Q_EMIT warning(QStringLiteral("Please set a save path first."));
        return false;
    }
    if (request.screenshot_area.isEmpty()) {
        Q_EMIT warning(QStringLiteral("Please set a screenshot area first."));
        return false;
    }

    try {
        const double interval = NumberFormat::parse(request.interval);
        const double duration = NumberFormat::parse(request.duration);
        const std::string interval_text
            = "an interval of " + NumberFormat::display(interval).toStdString() + " seconds";
        const int period = timer_milliseconds(interval, 1000.0, interval_text);
        // A 0 ms period would fire on every pass of the event loop.
        if (period == 0)
            throw std::invalid_argument(interval_text + " is shorter than a millisecond");
        const int length = timer_milliseconds(
            duration, 60.0 * 1000.0, "a duration of " + NumberFormat::display(duration).toStdString() + " minutes");

        // An engine already in the slot is used as it is, with its own
        // folder and area.
        if (!_engine_slot.engine()) {
            const auto engine = _engine_slot.create_engine(request.save_path, request.sensitivity);
            engine->set_screenshot_area(request.screenshot_area);
            _engine_slot.put(engine);
            _made_engine = engine;
        }
        _engine = _engine_slot.engine();
        _running = true;

        stop_and_drop(_intermittent_timer);
        _intermittent_timer = new QTimer(this);
        connect(_intermittent_timer, &QTimer::timeout, this, &IntermittentController::_take_intermittent_shot);
        _intermittent_timer->start(period);

        // Each run has its own deadline; a stop withdraws it, so that it can
        // never end a later run.
        stop_and_drop(_deadline);
        _deadline = new QTimer(this);
        _deadline->setSingleShot(true);
        connect(_deadline, &QTimer::timeout, this, &IntermittentController::_end_at_deadline);
        _deadline->start(length);
        _length_ms = length;
        _shots = 0;
        _failing_since.invalidate();

        Q_EMIT running_changed(true);
        _event_log.log(QStringLiteral("Started intermittent capture: every %1s for %2 minutes")
                           .arg(NumberFormat::display(interval), NumberFormat::display(duration)));
        return true;
    } catch (const std::exception& error) {
        Q_EMIT this->error(
            QStringLiteral("Failed to start intermittent capture: %1").arg(QString::fromUtf8(error.what())));
        stop_intermittent();
        return false;
    }
}

void IntermittentController::stop_intermittent()
{
    stop_and_drop(_intermittent_timer);
    stop_and_drop(_deadline);
    _running = false;
    _engine.reset();
    // Left in the slot, the engine would give the next start this run's
    // folder and area, whatever the fields say by then. An engine of
    // automatic capture stays: that capture goes on.
    if (const std::shared_ptr<ScreenCapture> made = _made_engine.lock(); made && _engine_slot.engine() == made)
        _engine_slot.clear();
    _made_engine.reset();
    Q_EMIT running_changed(false);
    _event_log.log(QStringLiteral("Stopped intermittent capture"));
}

std::optional<int> IntermittentController::seconds_to_next_shot() const
{
    if (!_running || !_intermittent_timer || !_intermittent_timer->isActive())
        return std::nullopt;
    const int remaining_ms = std::max(_intermittent_timer->remainingTime(), 0);
    // Rounded: a coarse timer may be a few milliseconds over its period.
    return (remaining_ms + 500) / 1000;
}

void IntermittentController::_take_intermittent_shot()
{
    // The engine's callback counts the file and tells of a failure.
    if (!_running)
        return;
    // A new automatic capture's engine takes over; when automatic capture
    // stops, the run goes on with the engine it last used.
    if (const std::shared_ptr<ScreenCapture> engine = _engine_slot.engine())
        _engine = engine;
    if (!_engine)
        return;
    ScreenshotFailure failure;
    if (_engine->capture_screenshot(&failure)) {
        ++_shots;
        _failing_since.invalidate();
        return;
    }
    if (!_failing_since.isValid())
        _failing_since.start();
    // An area that cannot be grabbed stays so; writes may fail for a moment,
    // but a run that saves nothing for long only claims to capture.
    if (failure.is_lasting()
        || _failing_since.elapsed()
            >= std::chrono::duration_cast<std::chrono::milliseconds>(ScreenCapture::write_failure_limit).count())
        _stop_on_failure(failure.is_lasting()
                ? failure.reason
                : ScreenshotSaver::write_failure_reason(failure.reason));
}

void IntermittentController::_end_at_deadline()
{
    const int shots = _shots;
    stop_intermittent();
    Q_EMIT ended_by_itself(
        QStringLiteral("intermittent capture ended %1").arg(RunSummary::after(_length_ms / 1000, shots)));
}

void IntermittentController::_stop_on_failure(const QString& reason)
{
    stop_intermittent();
    Q_EMIT ended_by_itself(QStringLiteral("intermittent capture stopped: %1").arg(reason));
    Q_EMIT error(QStringLiteral("Intermittent capture stopped: %1").arg(reason));
}
