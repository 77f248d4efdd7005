#pragma once

#include <QString>

// How a run that ended by itself is told: its length and what it saved.
class RunSummary
{
public:
    // "60 min", "1 min 30 s", "45 s".
    static QString duration_text(int seconds);
    // "after 60 min, 42 screenshots".
    static QString after(int seconds, int screenshots);
};
