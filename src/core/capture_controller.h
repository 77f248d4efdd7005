#pragma once

#include "core/capture_request.h"
#include "core/capture_state.h"
#include "core/change_meter.h"
#include "core/monitor_loops.h"
#include "core/thread_relay.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class EngineSlot;
class EventLog;
class MonitorRun;
class QTimer;
class RepeatFilter;
class ScreenCapture;

// Automatic capture and the count of captures: the engine slot's engine, its
// monitoring loop, the auto-stop countdown, the restart on a sensitivity
// change and close-when-finished; also the single shot, which advances the
// same count. Lives on the GUI thread; the loops report to it there.
class CaptureController : public QObject
{
    Q_OBJECT

public:
    // countdown_period is one second of the countdown; tests shorten it.
    CaptureController(
        EngineSlot& engine_slot, EventLog& event_log, QObject* parent = nullptr, int countdown_period_ms = 1000);
    ~CaptureController() override;

    CaptureState state() const { return _state; }
    // Whether the run holds its reference picture, so that a change on the
    // screen is seen: on a desktop that sends pictures only when something
    // is drawn, a run may wait for its first.
    bool watching() const { return _state != CaptureState::idle && _watching; }
    int time_remaining() const { return _time_remaining; }
    int captures() const { return _captures; }
    // Screenshots not written because they repeated one of their run.
    int repeats_skipped() const { return _repeats_skipped; }
    // The screenshots of the current run of automatic capture, or of the
    // last one when idle, in the order taken (those its engine took for
    // intermittent capture included, single shots not); a restart for a new
    // sensitivity goes on with the same run.
    const QStringList& run_files() const { return _run_files; }
    // What the capture under way runs with, or will from its resume; none
    // when idle.
    std::optional<CaptureRequest> run_request() const;
    // The change the running loop last measured, for a front end to show.
    ChangeMeter& change_meter() { return _meter; }
    bool countdown_active() const;

    // True when capture started. Every field is checked and parsed before
    // anything starts.
    bool start_capture(const CaptureRequest& request);
    void stop_capture();
    // Pauses a running capture, resumes a paused one.
    void pause_capture();
    // A running capture restarts with the new sensitivity, the countdown going
    // on where it was; request holds the fields as they are now. A paused
    // one takes it at its resume.
    void change_sensitivity(int value, const CaptureRequest& request);
    void set_auto_stop(bool enabled) { _auto_stop = enabled; }
    void set_close_on_finish(bool enabled) { _close_on_finish = enabled; }
    // Resets both counts.
    void reset_captures();

    // One screenshot of area into save_path on a private engine; the path,
    // or none when it failed, which warning or error has said with the reason.
    std::optional<QString> single_shot(const QString& save_path, const QString& area);

    // Stops every monitoring loop and waits up to timeout for them.
    bool stop_all_loops(std::chrono::milliseconds timeout);

Q_SIGNALS:
    void state_changed(CaptureState state);
    // The run took its reference picture: watching() is true.
    void watching_started();
    // "Time left: HH:MM:SS", or "Time left: --:--:--" when no countdown is shown.
    void time_left_changed(const QString& text);
    void captures_changed(int count);
    void repeats_skipped_changed(int count);
    // A screenshot saved, of any kind of capture.
    void screenshot_taken(const QString& path);
    // A screenshot that was not saved, of any kind of capture.
    void screenshot_failed(const QString& reason);
    // The current run's loop ended by itself; capture has stopped, and error
    // says so next.
    void loop_failed(const QString& reason);
    // A run that ended by itself, as the countdown or a failure ended it,
    // for instance "stopped after 60 min, 42 screenshots".
    void ended_by_itself(const QString& summary);
    // For the user, as a warning: missing input, a screenshot not taken.
    void warning(const QString& message);
    // For the user, as an error: an operation that failed.
    void error(const QString& message);
    // The countdown ended and the application should close.
    void close_requested();

private:
    // Whether a start begins a run of its own, or goes on with the run
    // before it, as the restart for a new sensitivity does: its files, its
    // saved pictures for the repeat filter and its count go on.
    enum class RunStart { fresh, goes_on };

    bool _start(const CaptureRequest& request, RunStart kind);
    // Stops the run and starts it again from restart, the countdown going on
    // where it was.
    void _restart(const CaptureRequest& restart);
    void _set_state(CaptureState state);
    bool _report_missing(const QString& text, const QString& what);
    void _update_timer();
    void _update_timer_display();
    void _start_countdown();
    void _handle_screenshot_taken(const QString& path);
    void _handle_repeat_skipped(const QString& earlier);
    void _handle_loop_ended(const std::shared_ptr<MonitorRun>& run, const std::optional<QString>& failure);

    EngineSlot& _engine_slot;
    EventLog& _event_log;
    const int _countdown_period_ms;
    CaptureState _state = CaptureState::idle;
    std::shared_ptr<MonitorRun> _run;
    QTimer* _auto_stop_timer = nullptr;
    int _time_remaining = 0;
    int _captures = 0;
    int _captures_at_start = 0;
    int _repeats_skipped = 0;
    QStringList _run_files;
    // The files the run's engines have written and not yet told here: added
    // on the loop's thread before the screenshot is handed on, so that the
    // run's own are known when they come, even after its stop. Shared with
    // the run's engines.
    struct RunPaths
    {
        std::mutex lock;
        QSet<QString> written;
    };
    std::shared_ptr<RunPaths> _run_paths;
    // The run's saved screenshots, for a run that skips repeats; kept over a
    // sensitivity restart, which goes on with the same run.
    std::shared_ptr<RepeatFilter> _repeats;
    // A sensitivity chosen while paused, with the fields as they were then:
    // the run restarts with it at the resume.
    std::optional<CaptureRequest> _restart_on_resume;
    std::optional<CaptureRequest> _run_request;
    bool _watching = false;
    ThreadRelay _watching_relay { this };
    bool _auto_stop = true;
    bool _close_on_finish = false;
    int _countdown_seconds = 0;
    ChangeMeter _meter { this };
    // Declared last, so that it is the first member gone and stops the loops
    // while the rest still stands.
    MonitorLoops _loops { this };
};
