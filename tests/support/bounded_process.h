#pragma once

#include <QProcess>
#include <QStringList>

// A helper program the tests run on their display beside themselves. It runs
// under timeout, so that a test that crashes leaves it behind for the tests
// after it only for a while; timeout passes a terminate on. Stopped on
// destruction.
class BoundedProcess
{
public:
    BoundedProcess() = default;
    BoundedProcess(const BoundedProcess&) = delete;
    BoundedProcess& operator=(const BoundedProcess&) = delete;
    ~BoundedProcess();

    // Starts program for at most seconds; false when it did not start.
    bool start(const QString& program, const QStringList& arguments, int seconds, int timeout_ms,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    bool is_running() const { return _process.state() != QProcess::NotRunning; }
    // Terminates it, killing it when it does not end in time; true once it has ended.
    bool stop(int timeout_ms);

private:
    QProcess _process;
};
