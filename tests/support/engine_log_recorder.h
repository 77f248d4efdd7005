#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

// Records what the engine logs, from any thread, while it lives. Info records
// are held back in the product; a test that checks them asks for them here.
class EngineLogRecorder
{
public:
    explicit EngineLogRecorder(bool with_info = false);
    ~EngineLogRecorder();

    EngineLogRecorder(const EngineLogRecorder&) = delete;
    EngineLogRecorder& operator=(const EngineLogRecorder&) = delete;

    QStringList errors() const;
    QStringList infos() const;
    // Every record, errors and infos, in order.
    QStringList lines() const;
    int count(const QString& line) const;
    void clear();
    // Waits up to timeout_ms for a record equal to line.
    bool wait_for(const QString& line, int timeout_ms = 5000) const;

private:
    struct Record
    {
        QtMsgType type;
        QString text;
    };
    static void _handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    mutable std::mutex _lock;
    QList<Record> _records;
    QtMessageHandler _previous = nullptr;
};
