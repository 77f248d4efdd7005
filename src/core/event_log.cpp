/*
 * Writes each message as one flushed UTF-8 line, then emits it as a signal.
 */
#include "core/event_log.h"

#include <cstdio>

EventLog::EventLog(QObject* parent, std::FILE* stream)
    : QObject(parent)
    , _stream(stream)
{
}

void EventLog::log(const QString& message)
{
    const QByteArray line = message.toUtf8() + '\n';
    {
        std::lock_guard<std::mutex> lock(_lock);
        std::fwrite(line.constData(), 1, size_t(line.size()), _stream);
        std::fflush(_stream);
    }
    // Emitted after the lock is released: a directly connected receiver that logs in turn would
    // otherwise deadlock.
    Q_EMIT event_logged(message);
}
