#pragma once

#include <QObject>

class QSocketNotifier;

// SIGINT and SIGTERM as a Qt signal on the thread that made this object, so
// that a command stops as its user asked, after the file being written. One
// at a time; the signals' former handling comes back when it goes.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    void received(int signal_number);

private:
    void _read();

    QSocketNotifier* _notifier = nullptr;
};
