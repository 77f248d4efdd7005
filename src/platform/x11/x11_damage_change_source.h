#pragma once

#include "platform/change_source.h"

#include <QByteArray>
#include <QPoint>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// Changes as the X server's DAMAGE extension reports them: every drawing that
// reaches the screen, whether a client draws it or a compositing manager
// paints it, comes as a rectangle of the root window, read on a connection and
// a thread of this source's own. The connection opens at the first watch(), so
// that an engine that never monitors costs nothing.
class X11DamageChangeSource : public ChangeSource
{
public:
    // primary_origin and device_pixel_ratio as the screen grabber takes them.
    // An empty display name means the one DISPLAY names.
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
    struct Connection;

    // Connects and starts the thread; false, with _failure set, when the
    // display or its DAMAGE extension is missing. Called with _lock held.
    bool _open();
    void _stop_reporting();
    void _read_events();
    void _handle_damage(int x, int y, int width, int height, std::uint32_t damage, std::uint16_t sequence);
    void _break_down(const QString& reason);
    // The thread must look at the connection's queue again: a reply read by
    // another thread may have brought events along with it.
    void _nudge_thread();

    QPoint _primary_origin;
    double _device_pixel_ratio;
    QByteArray _display_name;

    mutable std::mutex _lock;
    std::unique_ptr<Connection> _connection;
    std::thread _thread;
    int _wake_fd = -1;
    std::atomic<bool> _stopping { false };

    // Under _lock.
    bool _broken = false;
    QString _failure;
    std::uint32_t _damage = 0;
    // The sequence number of the request that created it, as events carry it.
    std::uint16_t _creation_sequence = 0;
    QRect _area;
    // _area in root-window pixels.
    QRect _root_area;
    Listener _listener;
    Changes _changes;
};
