#pragma once

#include <QObject>
#include <QString>

#include <cstdio>
#include <mutex>

// The application's event log: one plain line a message on standard output,
// and the same message as a signal for whichever front end shows it. Callable
// from any thread, so the listener's and the loops' lines never interleave.
class EventLog : public QObject
{
    Q_OBJECT

public:
    // A command whose standard output carries its results logs to standard
    // error instead.
    explicit EventLog(QObject* parent = nullptr, std::FILE* stream = stdout);

    void log(const QString& message);

Q_SIGNALS:
    // Emitted on the thread that logged; receivers elsewhere get it queued.
    void event_logged(const QString& message);

private:
    std::FILE* const _stream;
    std::mutex _lock;
};
