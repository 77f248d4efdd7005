/*
 * Catches the messages of the category tarnwick.engine through Qt's message handler and keeps them
 * for the test to query; others go on to the previous handler. The handler is a static function
 * and finds its recorder through one file-level pointer, so one recorder works at a time. Two
 * locks are used, in this order: active_lock for the pointer, then the recorder's own for its
 * records.
 */
#include "support/engine_log_recorder.h"

#include <QLoggingCategory>
#include <QTest>

#include <mutex>

namespace {

// Held while a record is added and while the recorder is withdrawn, so that a
// loop's thread can never add to a recorder that is being destroyed.
std::mutex active_lock;
EngineLogRecorder* active_recorder = nullptr;
QtMessageHandler forward_to = nullptr;

} // namespace

EngineLogRecorder::EngineLogRecorder(bool with_info)
{
    {
        // Registered before the handler is installed, so that the first message handled already
        // finds its recorder.
        std::lock_guard<std::mutex> lock(active_lock);
        active_recorder = this;
    }
    _previous = qInstallMessageHandler(&EngineLogRecorder::_handle);
    forward_to = _previous;
    if (with_info)
        QLoggingCategory::setFilterRules(QStringLiteral("tarnwick.engine.info=true"));
}

EngineLogRecorder::~EngineLogRecorder()
{
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(_previous);
    // Another thread may still be inside _handle after the previous handler is back; the lock
    // waits for it to finish.
    std::lock_guard<std::mutex> lock(active_lock);
    active_recorder = nullptr;
}

void EngineLogRecorder::_handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The name must match in full, and a message without a category is passed on.
    if (context.category && qstrcmp(context.category, "tarnwick.engine") == 0) {
        std::lock_guard<std::mutex> active(active_lock);
        if (EngineLogRecorder* recorder = active_recorder) {
            std::lock_guard<std::mutex> lock(recorder->_lock);
            recorder->_records.append({ type, message });
            return;
        }
    }
    if (forward_to)
        forward_to(type, context, message);
}

QStringList EngineLogRecorder::errors() const
{
    std::lock_guard<std::mutex> lock(_lock);
    QStringList result;
    for (const Record& record : _records)
        if (record.type == QtCriticalMsg)
            result.append(record.text);
    return result;
}

QStringList EngineLogRecorder::infos() const
{
    std::lock_guard<std::mutex> lock(_lock);
    QStringList result;
    for (const Record& record : _records)
        if (record.type == QtInfoMsg)
            result.append(record.text);
    return result;
}

QStringList EngineLogRecorder::lines() const
{
    std::lock_guard<std::mutex> lock(_lock);
    QStringList result;
    for (const Record& record : _records)
        result.append(record.text);
    return result;
}

int EngineLogRecorder::count(const QString& line) const
{
    // Searches a copy, so the lock is not held while comparing.
    return lines().count(line);
}

void EngineLogRecorder::clear()
{
    std::lock_guard<std::mutex> lock(_lock);
    _records.clear();
}

bool EngineLogRecorder::wait_for(const QString& line, int timeout_ms) const
{
    // Events are processed between the checks. A record made before the call counts as well, so
    // clear first to wait for a new one.
    return QTest::qWaitFor([&] { return lines().contains(line); }, timeout_ms);
}
