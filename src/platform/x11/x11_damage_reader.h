#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class X11Connection;

// The DAMAGE extension's reports for the change sources of a process, read
// on one connection and one thread of its own: each source watches through a
// damage object on it, rather than through a connection and a thread for
// every engine. The connection opens at the first watch, so that a process
// that never monitors costs nothing.
class X11DamageReader
{
public:
    // A drawing on the root window, in its pixels; or, with lost set, the
    // end of every report, lost saying why.
    struct Report
    {
        QRect drawn;
        QString lost;
    };
    // Called on the reader's thread; must not call back into the reader.
    using Handler = std::function<void(const Report&)>;

    // An empty display name means the one DISPLAY names.
    explicit X11DamageReader(QByteArray display_name = {});
    ~X11DamageReader();

    X11DamageReader(const X11DamageReader&) = delete;
    X11DamageReader& operator=(const X11DamageReader&) = delete;

    // Makes a damage object on the root window whose reports go to handler
    // from now on, leaving out the server's greeting of a new object, which
    // shows the whole window as drawn. Returns its id; 0 when it cannot be
    // made, with failure saying why.
    std::uint32_t add(Handler handler, QString& failure);
    // Destroys it; once this returns, its handler is not called any more.
    void remove(std::uint32_t damage);
    // Why the reader cannot report: its connection could not be opened or
    // was lost. Empty while it can.
    QString failure() const;

private:
    struct Watch
    {
        Handler handler;
        // The sequence number of the request that created it, as its events carry it.
        std::uint32_t creation = 0;
    };

    // Connects and starts the thread; false, with _failure set, when the
    // display or its DAMAGE extension is missing. Called with _lock held.
    bool _open();
    void _read_events();
    void _dispatch(std::uint32_t damage, std::uint32_t sequence, const QRect& drawn);
    void _break_down(const QString& reason);
    // The thread must look at the connection's queue again: a reply read by
    // another thread may have brought events along with it.
    void _nudge_thread();

    QByteArray _display_name;

    mutable std::mutex _lock;
    // Under _lock until the thread starts; set once.
    std::unique_ptr<X11Connection> _connection;
    std::uint8_t _first_event = 0;
    std::thread _thread;
    int _wake_fd = -1;
    std::atomic<bool> _stopping { false };
    // Under _lock.
    QString _failure;

    // Held while handlers are called, so that a removed one is never called.
    std::mutex _watches_lock;
    std::map<std::uint32_t, Watch> _watches;
};
