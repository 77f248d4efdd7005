#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The real executable, run as a user or a script runs it, with a home and a
// support folder of the test's own.
class TarnwickProgram
{
public:
    struct Result
    {
        // -1 when the program did not finish in time, or crashed.
        int exit_code = -1;
        QByteArray out;
        QByteArray err;
    };

    // A sanitizer run may point the tests at another build of the executable.
    static QString path();
    // The system's environment with HOME at home and the support folder
    // under home + "/data".
    static QProcessEnvironment environment(const QString& home);
    // Runs the program to its end; the event loop runs meanwhile, so that
    // windows of the test process stay drawn.
    static Result run(const QStringList& arguments, const QProcessEnvironment& environment, int timeout_ms = 30000);
};
