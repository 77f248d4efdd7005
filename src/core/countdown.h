#pragma once

#include <QString>

// The auto-stop countdown's arithmetic, apart from any widget.
class Countdown
{
public:
    // "Time left: HH:MM:SS", hours of at least two digits. A negative count
    // shows as zero: such a countdown never runs.
    static QString display(int seconds);

    // Whole seconds in a "Stop after" of the given minutes, truncated toward
    // zero. Throws std::invalid_argument when they do not fit a countdown.
    static int seconds_for_minutes(double minutes);
};
