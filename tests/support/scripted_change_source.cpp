/*
 * Holds pending changes, a listener and two failure reasons behind one mutex, and acts as a change
 * source from them. Reports gather until take_changes() empties them, and the listener is called
 * for the first of them only. It runs with the lock held, so it must not call back into this
 * object: the mutex is not recursive.
 */
#include "support/scripted_change_source.h"

void ChangeScript::report(const QRect& bounds)
{
    std::lock_guard<std::mutex> lock(_lock);
    if (!_watching || !_breakdown.isEmpty())
        return;
    const ChangeSource::Clock::time_point now = ChangeSource::Clock::now();
    // Read before the merge, which marks changes as pending: two reports in a row make one call,
    // and a third after take_changes() makes another.
    const bool waiting = _changes.any;
    _changes.merge({ true, now, now, bounds });
    // Called under the lock, as the platform's source calls it, so that no
    // call comes after unwatch() has returned.
    if (!waiting && _listener)
        _listener();
}

void ChangeScript::refuse(const QString& reason)
{
    std::lock_guard<std::mutex> lock(_lock);
    _refusal = reason;
}

void ChangeScript::break_down(const QString& reason)
{
    std::lock_guard<std::mutex> lock(_lock);
    _breakdown = reason;
    // Called even when changes are already pending, unlike in report(), so a breakdown is not held
    // back by them.
    if (_watching && _listener)
        _listener();
}

int ChangeScript::watches() const
{
    std::lock_guard<std::mutex> lock(_lock);
    return _watches;
}

int ChangeScript::unwatches() const
{
    std::lock_guard<std::mutex> lock(_lock);
    return _unwatches;
}

bool ChangeScript::watching() const
{
    std::lock_guard<std::mutex> lock(_lock);
    return _watching;
}

QRect ChangeScript::area() const
{
    std::lock_guard<std::mutex> lock(_lock);
    return _area;
}

bool ChangeScript::watch(const QRect& area, ChangeSource::Listener on_change)
{
    std::lock_guard<std::mutex> lock(_lock);
    // Counted before the refusal, so watches() includes attempts that failed. A refused attempt
    // leaves the area and listener as they were.
    ++_watches;
    if (!_refusal.isEmpty() || !_breakdown.isEmpty())
        return false;
    _area = area;
    _listener = std::move(on_change);
    _changes = {};
    _watching = true;
    return true;
}

void ChangeScript::unwatch()
{
    std::lock_guard<std::mutex> lock(_lock);
    ++_unwatches;
    _listener = nullptr;
    _changes = {};
    _watching = false;
}

ChangeSource::Changes ChangeScript::take_changes()
{
    std::lock_guard<std::mutex> lock(_lock);
    const ChangeSource::Changes taken = _changes;
    _changes = {};
    return taken;
}

bool ChangeScript::is_live() const
{
    std::lock_guard<std::mutex> lock(_lock);
    // False before the first watch(). The count never falls, so unwatch() alone does not end it.
    return _watches > 0 && _refusal.isEmpty() && _breakdown.isEmpty();
}

QString ChangeScript::failure() const
{
    std::lock_guard<std::mutex> lock(_lock);
    // A breakdown hides a refusal when both are set; with neither, the result is empty.
    return !_breakdown.isEmpty() ? _breakdown : _refusal;
}
