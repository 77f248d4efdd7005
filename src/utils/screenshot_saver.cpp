/*
 * Names and writes the pictures of a run, and turns the outcomes its caller reports into a choice
 * between going on and ending. write() leaves the failure count alone, so each attempt has to be
 * followed by saved() or failed(). Those two share the length of the current row of failures and
 * the time it began.
 */
#include "utils/screenshot_saver.h"

#include "utils/engine_log.h"
#include "utils/screenshot_file.h"

#include <utility>

QString ScreenshotSaver::write_failure_reason(const QString& reason)
{
    return QStringLiteral("no screenshot could be saved for %1 s: %2").arg(write_failure_limit.count()).arg(reason);
}

QString ScreenshotSaver::timestamp_name(const QDateTime& time)
{
    return QStringLiteral("screenshot_%1").arg(time.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

ScreenshotSaver::ScreenshotSaver(QString folder)
    : _folder(std::move(folder))
{
}

QString ScreenshotSaver::write(const Frame& picture, const QString& name) const
{
    return ScreenshotFile::save_named(picture, _folder, name);
}

void ScreenshotSaver::saved()
{
    if (_failed_in_a_row == 0)
        return;
    qCCritical(engine_log).noquote()
        << QStringLiteral("Screenshots are saved again, after %1 failed").arg(_failed_in_a_row);
    _failed_in_a_row = 0;
}

std::optional<QString> ScreenshotSaver::failed(const ScreenshotFailure& failure, Clock::time_point now)
{
    // A full disk fails at every change, ten times a second: the log says
    // when failing starts and when it ends, not every time.
    if (_failed_in_a_row++ == 0) {
        _first_failure_time = now;
        qCCritical(engine_log).noquote() << QStringLiteral("Error capturing screenshot: %1").arg(failure.reason);
        qCCritical(engine_log).noquote() << QStringLiteral("Failed to capture screenshot");
    }
    if (failure.is_lasting())
        return failure.reason;
    // Counted from the first failure of the row, not the last: with failures at 0 s, 4 s and 10 s
    // the third ends the run, unless saved() came between.
    if (now - _first_failure_time >= write_failure_limit)
        return write_failure_reason(failure.reason);
    return std::nullopt;
}
