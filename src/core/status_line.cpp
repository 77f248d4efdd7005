/*
 * Folds the signals of two controllers into one status text and one screenshot text. A change in
 * either controller ends in _update(), which rebuilds the whole status from their current state,
 * _ended and _capture_warning, and emits only when the result differs. While the intermittent
 * controller runs, the timer calls _update() as well, so the countdown moves between signals.
 */
#include "core/status_line.h"

#include "core/capture_controller.h"
#include "core/intermittent_controller.h"

#include <QDateTime>
#include <QTimer>

namespace {

// Often enough that the seconds to the next shot never lag by a whole one.
constexpr int tick_ms = 250;

} // namespace

StatusLine::StatusLine(CaptureController& capture, IntermittentController& intermittent, QObject* parent)
    : QObject(parent)
    , _capture(capture)
    , _intermittent(intermittent)
    , _tick(new QTimer(this))
{
    connect(_tick, &QTimer::timeout, this, &StatusLine::_update);
    connect(&_capture, &CaptureController::state_changed, this, [this](CaptureState state) {
        // Going idle leaves _ended alone, so the summary survives whether ended_by_itself comes
        // before or after the change to idle.
        if (state != CaptureState::idle)
            _ended.clear();
        _update();
    });
    connect(&_capture, &CaptureController::watching_started, this, &StatusLine::_update);
    connect(&_intermittent, &IntermittentController::running_changed, this, [this](bool running) {
        if (running) {
            _ended.clear();
            _tick->start(tick_ms);
        } else {
            _tick->stop();
        }
        _update();
    });
    const auto ended = [this](const QString& summary) {
        _ended = summary;
        _update();
    };
    connect(&_capture, &CaptureController::ended_by_itself, this, ended);
    connect(&_intermittent, &IntermittentController::ended_by_itself, this, ended);

    connect(&_capture, &CaptureController::screenshot_taken, this, [this] {
        _set_last_screenshot(
            QStringLiteral("Last screenshot %1").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
    });
    connect(&_capture, &CaptureController::screenshot_failed, this, [this](const QString& reason) {
        _set_last_screenshot(QStringLiteral("Last screenshot failed: %1").arg(reason));
    });
    // Fills _status at once. Nobody can be connected to status_changed yet, so a front end reads
    // its first text from status().
    _update();
}

void StatusLine::_update()
{
    QStringList parts;
    switch (_capture.state()) {
    case CaptureState::running:
        parts << (_capture.watching() ? QStringLiteral("Watching") : QStringLiteral("Starting"));
        break;
    case CaptureState::paused:
        parts << QStringLiteral("Paused");
        break;
    case CaptureState::idle:
        break;
    }
    // Tested before the countdown is added, so the warning needs a running or paused capture and
    // never stands beside the countdown alone.
    if (!parts.isEmpty() && !_capture_warning.isEmpty())
        parts << _capture_warning;
    if (const std::optional<int> seconds = _intermittent.seconds_to_next_shot())
        parts << QStringLiteral("Intermittent: next in %1 s").arg(*seconds);
    // The last ending shows only when neither controller has anything to report: an idle capture
    // with 4 seconds to go gives "Intermittent: next in 4 s", without "Idle".
    if (parts.isEmpty())
        parts << (_ended.isEmpty() ? QStringLiteral("Idle") : QStringLiteral("Idle: %1").arg(_ended));

    const QString status = parts.join(QStringLiteral("; "));
    // The timer comes four times a second but the seconds change more slowly, so most ticks stop
    // here.
    if (status == _status)
        return;
    _status = status;
    Q_EMIT status_changed(_status);
}

void StatusLine::set_capture_warning(const QString& text)
{
    _capture_warning = text;
    _update();
}

void StatusLine::_set_last_screenshot(const QString& text)
{
    // The time has whole seconds, so two screenshots within one second give one signal.
    if (text == _last_screenshot)
        return;
    _last_screenshot = text;
    Q_EMIT last_screenshot_changed(_last_screenshot);
}
