/*
 * Words a run's length and its picture count for the user, after() building on duration_text().
 */
#include "core/run_summary.h"

#include <algorithm>

QString RunSummary::duration_text(int seconds)
{
    seconds = std::max(seconds, 0);
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    // Minutes are not carried into hours: 7200 gives "120 min".
    if (seconds % 60 == 0)
        return QStringLiteral("%1 min").arg(seconds / 60);
    return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
}

QString RunSummary::after(int seconds, int screenshots)
{
    return QStringLiteral("after %1, %2")
        .arg(duration_text(seconds),
            screenshots == 1 ? QStringLiteral("1 screenshot") : QStringLiteral("%1 screenshots").arg(screenshots));
}
