#pragma once

#include <QByteArray>
#include <QSize>

#include <cstdint>
#include <mutex>

struct xcb_connection_t;

// One connection to the X server, for everything in the process that grabs
// its pixels or asks it questions, kept for as long as they live: opening a
// connection for each engine failed on a busy server. xcb connections may be
// shared between threads. This one knows the root window of the display's
// screen and keeps its size current through RandR's screen-change
// notifications, so its events are its own: whoever shares it must not read
// them.
class X11Connection
{
public:
    // Opens display_name, or the display DISPLAY names when it is empty.
    // Throws std::runtime_error when the display cannot be opened.
    explicit X11Connection(const QByteArray& display_name = {});
    ~X11Connection();

    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* xcb() const { return _xcb; }
    // The screen the display name chose, and its root window.
    int screen_number() const { return _screen_number; }
    std::uint32_t root() const { return _root; }
    // Whether the server can attach shared-memory segments (MIT-SHM).
    bool has_shared_memory() const { return _shared_memory; }
    // False once the connection was lost, which is for good.
    bool is_live() const;

    // The root window's size as the server last reported it, with no round
    // trip. A report of a change sent before a reply that the caller has
    // read is taken into account.
    QSize root_size();
    // The same, asked of the server: for a size that must not lag behind.
    QSize query_root_size();

private:
    // Called with _lock held.
    void _take_events();
    void _query_root_size();
    // Takes the reply to the root window's geometry asked with that
    // request's sequence number.
    void _take_root_size(unsigned int geometry_request);

    xcb_connection_t* _xcb = nullptr;
    int _screen_number = 0;
    std::uint32_t _root = 0;
    bool _shared_memory = false;
    bool _randr = false;
    std::uint8_t _randr_first_event = 0;

    std::mutex _lock;
    // Under _lock.
    QSize _root_size;
};
