#pragma once

#include "cli/command_line_request.h"

#include <QString>

#include <cstdio>

// One screenshot with no window and no GUI application, for scripts and key
// bindings: the engine's area text and file rules, the path on standard
// output, a failure as one line on standard error.
class ShotCommand
{
public:
    // The area and the folder that the request leaves out come from its
    // profile, read from settings_file without writing it. Returns the exit
    // status.
    static int run(const CommandLineRequest& request, const QString& settings_file, std::FILE* out = stdout,
        std::FILE* err = stderr);
};
