#pragma once

#include <QLoggingCategory>

// The engine's leveled log. Only errors are written; info records are held
// back by the category filter, so formatting them costs nothing.
Q_DECLARE_LOGGING_CATEGORY(engine_log)

class EngineLog
{
public:
    // Writes every record as its bare message text, one line on standard
    // error. Installed once, by the entry point.
    static void install_message_handler();
};
