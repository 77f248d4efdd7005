#pragma once

#include "platform/change_source.h"
#include "platform/x11/x11_damage_reader.h"

#include <QByteArray>
#include <QPoint>

#include <cstdint>
#include <memory>
#include <mutex>

// Changes as the X server's DAMAGE extension reports them: every drawing that
// reaches the screen, whether a client draws it or a compositing manager
// paints it, comes as a rectangle of the root window, read by a reader that
// the change sources of a process may share.
class X11DamageChangeSource : public ChangeSource
{
public:
    // primary_origin and device_pixel_ratio as the screen grabber takes them.
    X11DamageChangeSource(std::shared_ptr<X11DamageReader> reader, QPoint primary_origin, double device_pixel_ratio);
    // The same through a reader of its own; an empty display name means the
    // one DISPLAY names.
    X11DamageChangeSource(QPoint primary_origin, double device_pixel_ratio, QByteArray display_name = {});
    ~X11DamageChangeSource() override;

    X11DamageChangeSource(const X11DamageChangeSource&) = delete;
    X11DamageChangeSource& operator=(const X11DamageChangeSource&) = delete;

    bool watch(const QRect& area, Listener on_change) override;
    void unwatch() override;
    Changes take_changes() override;
    bool is_live() const override;
    QString failure() const override;

private:
    void _handle(const X11DamageReader::Report& report);
    // Called with _watch_lock held.
    void _stop_reporting();

    std::shared_ptr<X11DamageReader> _reader;
    QPoint _primary_origin;
    double _device_pixel_ratio;

    // Held by watch() and unwatch() while they talk to the reader, which
    // holds a lock of its own while it calls _handle(): _lock is not held then.
    std::mutex _watch_lock;
    // Under _watch_lock.
    std::uint32_t _damage = 0;

    mutable std::mutex _lock;
    // Under _lock.
    bool _watching = false;
    // Whether the last watch() succeeded.
    bool _watched = false;
    bool _broken = false;
    QString _failure;
    QRect _area;
    // _area in root-window pixels.
    QRect _root_area;
    Listener _listener;
    Changes _changes;
};
