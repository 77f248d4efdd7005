#pragma once

#include "platform/change_source.h"

#include <QList>

#include <memory>
#include <mutex>

// What a scripted change source reports, decided by the test: changes when
// the test says so, or nothing at all, as a source whose events stopped
// coming. Shared by the test and the source, which the engine owns.
class ChangeScript
{
public:
    // Reports a change inside the watched area now, as the platform's source
    // would from its thread; nothing when no area is watched.
    void report(const QRect& bounds = QRect(0, 0, 1, 1));

    // While set, watch() refuses with this reason, as a source whose display
    // lacks the extension. Set before the engine watches.
    void refuse(const QString& reason);
    // From now on the source is broken, as when its display connection is
    // lost; the watcher is told at once.
    void break_down(const QString& reason);

    int watches() const;
    int unwatches() const;
    bool watching() const;
    // The area of the last watch().
    QRect area() const;

    // The source's side.
    bool watch(const QRect& area, ChangeSource::Listener on_change);
    void unwatch();
    ChangeSource::Changes take_changes();
    bool is_live() const;
    QString failure() const;

private:
    mutable std::mutex _lock;
    ChangeSource::Listener _listener;
    ChangeSource::Changes _changes;
    QRect _area;
    QString _refusal;
    QString _breakdown;
    int _watches = 0;
    int _unwatches = 0;
    bool _watching = false;
};

// A change source that reports what its script says.
class ScriptedChangeSource : public ChangeSource
{
public:
    explicit ScriptedChangeSource(std::shared_ptr<ChangeScript> script)
        : _script(std::move(script))
    {
    }

    bool watch(const QRect& area, Listener on_change) override { return _script->watch(area, std::move(on_change)); }
    void unwatch() override { _script->unwatch(); }
    Changes take_changes() override { return _script->take_changes(); }
    bool is_live() const override { return _script->is_live(); }
    QString failure() const override { return _script->failure(); }

private:
    std::shared_ptr<ChangeScript> _script;
};
