/*
 * Works out when the next look at the screen is due from the last check, the changes reported
 * since and whether a source is still believed. Each check calls checking before compared, which
 * relies on the time and report flag stored there. A difference without a report starts a grace
 * period that a late report ends; if it runs out, the source stays silent even across start.
 */
#include "utils/check_pacer.h"

#include <algorithm>

CheckPacer::CheckPacer() = default;

CheckPacer::CheckPacer(Timing timing)
    : _timing(timing)
{
}

void CheckPacer::start()
{
    _check_now = false;
    _last_check.reset();
    _pending = {};
    _last_check_reported = false;
    _unreported_since.reset();
}

void CheckPacer::set_reporting(bool reporting)
{
    _reporting = reporting && !_silent;
    if (!_reporting)
        _unreported_since.reset();
}

void CheckPacer::add(const ChangeSource::Changes& changes)
{
    _pending.merge(changes);
    // A late report: the source only lagged behind the pixels.
    if (changes.any)
        _unreported_since.reset();
}

void CheckPacer::need_check()
{
    _check_now = true;
}

void CheckPacer::checking(Clock::time_point now)
{
    if (_reporting && _unreported_since && now - *_unreported_since >= _timing.report_grace) {
        _silent = true;
        _reporting = false;
        _unreported_since.reset();
    }
    // Taken before the pending changes are cleared, as compared needs it afterwards.
    _last_check_reported = _pending.any;
    _pending = {};
    _last_check = now;
    _check_now = false;
}

void CheckPacer::compared(bool differed)
{
    if (_reporting && differed && !_last_check_reported && !_unreported_since)
        _unreported_since = _last_check;
}

CheckPacer::Clock::time_point CheckPacer::next_check() const
{
    if (!_last_check || _check_now)
        return Clock::time_point::min();
    const Clock::time_point paced = *_last_check + _timing.period;
    // While a change waits for its report, the pace keeps the screen watched
    // and decides about the source soon.
    if (!_reporting || _unreported_since)
        return paced;
    // By the default timing, changes from 0 to 90 ms are due at 100, not 110.
    if (_pending.any)
        return std::max(paced, std::min(_pending.last + _timing.settle, _pending.first + _timing.longest_settle));
    return *_last_check + _timing.verify;
}
