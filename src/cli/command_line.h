#pragma once

#include "cli/command_line_request.h"

#include <QString>
#include <QStringList>

// Reads the argument vector, before any application object exists: a command
// that needs no GUI must decide so before one is made.
class CommandLine
{
public:
    // What the process does next.
    enum class Action { run, help, version, usage_error };
    struct Parsed
    {
        Action action = Action::run;
        CommandLineRequest request;
        // The help or version text, or the one line of a usage error.
        QString text;
    };
    // Exit statuses of the commands.
    static constexpr int success = 0;
    static constexpr int failure = 1;
    static constexpr int usage = 2;

    // arguments includes the program's name, as argv does.
    static Parsed parse(const QStringList& arguments);
    // The same, from main's arguments, in the locale's encoding.
    static Parsed parse(int argc, char* argv[]);
};
