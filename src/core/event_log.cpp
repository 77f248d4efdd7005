#include "core/event_log.h"

#include <cstdio>

void EventLog::log(const QString& message)
{
    const QByteArray line = message.toUtf8() + '\n';
    {
        std::lock_guard<std::mutex> lock(_lock);
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    }
    Q_EMIT event_logged(message);
}
