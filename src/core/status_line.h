#pragma once

#include "core/capture_state.h"

#include <QObject>
#include <QString>

class CaptureController;
class IntermittentController;
class QTimer;

// What the application is doing, as one line for a front end: "Watching",
// "Paused", "Idle", "Intermittent: next in 4 s", or how the last run ended by
// itself; and the time of the last screenshot or why it failed. Lives on the
// GUI thread.
class StatusLine : public QObject
{
    Q_OBJECT

public:
    StatusLine(CaptureController& capture, IntermittentController& intermittent, QObject* parent = nullptr);

    const QString& status() const { return _status; }
    // "Last screenshot 12:03:05", "Last screenshot failed: {reason}", or
    // empty before the first.
    const QString& last_screenshot() const { return _last_screenshot; }
    // A problem with the capture just started, shown beside its state until
    // it stops; an empty text takes it away. Kept over the restarts of a run.
    void set_capture_warning(const QString& text);

Q_SIGNALS:
    void status_changed(const QString& text);
    void last_screenshot_changed(const QString& text);

private:
    void _update();
    void _set_last_screenshot(const QString& text);

    CaptureController& _capture;
    IntermittentController& _intermittent;
    // How the last run ended by itself; kept until the next start.
    QString _ended;
    QString _capture_warning;
    QString _status;
    QString _last_screenshot;
    // Counts the seconds to the next intermittent shot down.
    QTimer* _tick = nullptr;
};
