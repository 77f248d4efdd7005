#pragma once

#include "core/intermittent_request.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class EngineSlot;
class EventLog;
class QTimer;
class ScreenCapture;

// Intermittent capture: a screenshot every period until a deadline, through
// the engine in the slot that automatic capture shares. Lives on the GUI
// thread.
class IntermittentController : public QObject
{
    Q_OBJECT

public:
    IntermittentController(EngineSlot& engine_slot, EventLog& event_log, QObject* parent = nullptr);

    bool is_running() const { return _running; }
    // Whole seconds, rounded, until the next shot; none when not running.
    std::optional<int> seconds_to_next_shot() const;
    // True when the run started; every field is parsed before anything starts.
    bool start_intermittent(const IntermittentRequest& request);
    void stop_intermittent();

Q_SIGNALS:
    void running_changed(bool running);
    // A run that ended by itself, at its deadline or on a failure, for
    // instance "intermittent capture ended after 10 min, 120 screenshots".
    void ended_by_itself(const QString& summary);
    void warning(const QString& message);
    void error(const QString& message);

private:
    void _take_intermittent_shot();
    void _end_at_deadline();
    void _stop_on_failure(const QString& reason);

    EngineSlot& _engine_slot;
    EventLog& _event_log;
    bool _running = false;
    // The engine this run last shot with: a Stop of automatic capture empties
    // the slot, and must not end this run's shots with it.
    std::shared_ptr<ScreenCapture> _engine;
    // The engine a start made itself, with that start's folder and area.
    std::weak_ptr<ScreenCapture> _made_engine;
    QTimer* _intermittent_timer = nullptr;
    QTimer* _deadline = nullptr;
    int _length_ms = 0;
    int _shots = 0;
    // Since the first of the shots that failed in a row; invalid while the
    // last shot was saved.
    QElapsedTimer _failing_since;
};
