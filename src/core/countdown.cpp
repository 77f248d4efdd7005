/*
 * Converts the auto-stop time from minutes to whole seconds and formats the seconds left for
 * display.
 */
#include "core/countdown.h"

#include "utils/number_format.h"

#include <cmath>
#include <limits>
#include <stdexcept>

QString Countdown::display(int seconds)
{
    if (seconds < 0)
        seconds = 0;
    // 3725 seconds give 1 hour, 2 minutes and 5 seconds, shown as 01:02:05; 100 hours take three
    // digits.
    const int hours = seconds / 3600;
    const int minutes = (seconds % 3600) / 60;
    return QStringLiteral("Time left: %1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

int Countdown::seconds_for_minutes(double minutes)
{
    // 1.51 minutes are 90.6 seconds and become 90. NaN fails both comparisons below, so the
    // negated test rejects it too.
    const double seconds = std::trunc(minutes * 60.0);
    // Checked before the conversion, which would be undefined out of range.
    if (!(seconds >= double(std::numeric_limits<int>::min()) && seconds <= double(std::numeric_limits<int>::max())))
        throw std::invalid_argument(
            "a stop after " + NumberFormat::display(minutes).toStdString() + " minutes is too long");
    return int(seconds);
}
