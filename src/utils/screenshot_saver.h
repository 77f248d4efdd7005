#pragma once

#include "platform/frame.h"
#include "utils/screenshot_failure.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

// The save step of a capture run: names a picture, writes it into the run's
// folder without ever replacing a file, and keeps count of the writes that
// fail in a row, so that a run that can save nothing for long ends instead of
// failing ten times a second.
//
// Not thread-safe: one per run, used by its loop.
class ScreenshotSaver
{
public:
    using Clock = std::chrono::steady_clock;

    // How long a run goes on while every screenshot it owes fails to be
    // written, before it ends.
    static constexpr std::chrono::seconds write_failure_limit { 10 };
    // Why a run ends whose writes failed for that long, the last for reason.
    static QString write_failure_reason(const QString& reason);
    // "screenshot_{yyyyMMdd_HHmmss}" of the local time.
    static QString timestamp_name(const QDateTime& time = QDateTime::currentDateTime());

    explicit ScreenshotSaver(QString folder);

    const QString& folder() const { return _folder; }
    // Writes picture as name, or name with the next free suffix; returns the
    // path. Throws std::runtime_error on failure, leaving nothing behind.
    QString write(const Frame& picture, const QString& name) const;

    // A screenshot of the run was saved; failures before it are over.
    void saved();
    // A screenshot of the run was not saved, at now. Returns the reason the
    // run must end for: an area that cannot be grabbed stays so, and writes
    // that failed for write_failure_limit will not come back by themselves.
    std::optional<QString> failed(const ScreenshotFailure& failure, Clock::time_point now);
    int failed_in_a_row() const { return _failed_in_a_row; }

private:
    QString _folder;
    int _failed_in_a_row = 0;
    Clock::time_point _first_failure_time;
};
