#include "platform/x11/x11_damage_reader.h"

#include "platform/x11/x11_connection.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

template <typename Reply> using xcb_reply_ptr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply> xcb_reply_ptr<Reply> take_reply(Reply* reply)
{
    return xcb_reply_ptr<Reply>(reply, &std::free);
}

QString connection_error_text(int code)
{
    switch (code) {
    case XCB_CONN_ERROR:
        return QStringLiteral("the connection to the X server failed or was lost");
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
        return QStringLiteral("out of memory");
    default:
        return QStringLiteral("the X connection failed (code %1)").arg(code);
    }
}

} // namespace

X11DamageReader::X11DamageReader(QByteArray display_name)
    : _display_name(std::move(display_name))
{
}

X11DamageReader::~X11DamageReader()
{
    if (_thread.joinable()) {
        _stopping = true;
        _nudge_thread();
        _thread.join();
    }
    if (_wake_fd >= 0)
        close(_wake_fd);
    // Disconnecting frees any damage object left on the server.
}

bool X11DamageReader::_open()
{
    std::unique_ptr<X11Connection> connection;
    try {
        connection = std::make_unique<X11Connection>(_display_name);
    } catch (const std::exception& error) {
        _failure = QString::fromUtf8(error.what());
        return false;
    }
    xcb_connection_t* xcb = connection->xcb();
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(xcb, &xcb_damage_id);
    if (!extension || !extension->present) {
        _failure = QStringLiteral("the X server has no DAMAGE extension");
        return false;
    }
    // The server refuses every other DAMAGE request from a client that has
    // not said which version it speaks.
    auto version = take_reply(xcb_damage_query_version_reply(
        xcb, xcb_damage_query_version(xcb, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), nullptr));
    if (!version) {
        _failure = QStringLiteral("the X server did not answer for its DAMAGE extension");
        return false;
    }

    const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
        _failure = QStringLiteral("cannot create the wake-up descriptor: %1")
                       .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    _wake_fd = wake_fd;
    _first_event = extension->first_event;
    _connection = std::move(connection);
    _thread = std::thread([this] { _read_events(); });
    return true;
}

std::uint32_t X11DamageReader::add(Handler handler, QString& failure)
{
    X11Connection* connection = nullptr;
    {
        std::lock_guard<std::mutex> lock(_lock);
        if (_failure.isEmpty() && !_connection)
            _open();
        if (!_failure.isEmpty()) {
            failure = _failure;
            return 0;
        }
        connection = _connection.get();
    }
    xcb_connection_t* xcb = connection->xcb();

    std::unique_lock<std::mutex> watches(_watches_lock);
    const std::uint32_t damage = xcb_generate_id(xcb);
    // Raw rectangles: one event a drawing, nothing to acknowledge, and each
    // says where it drew, so that drawings elsewhere can be told apart.
    const xcb_void_cookie_t create
        = xcb_damage_create_checked(xcb, damage, connection->root(), XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    // Known before the thread can see the greeting, which waits for this lock.
    _watches[damage] = Watch { std::move(handler), create.sequence };
    watches.unlock();

    // The check sends a request after it, so that events about drawings the
    // server makes later carry a later sequence number than the creation.
    xcb_generic_error_t* error = xcb_request_check(xcb, create);
    // The round trip may have queued events that the thread must still see.
    _nudge_thread();
    if (error || !connection->is_live()) {
        failure = error
            ? QStringLiteral("the X server refused to report changes (X error %1)").arg(int(error->error_code))
            : connection_error_text(xcb_connection_has_error(xcb));
        std::free(error);
        std::lock_guard<std::mutex> erase(_watches_lock);
        _watches.erase(damage);
        return 0;
    }
    return damage;
}

void X11DamageReader::remove(std::uint32_t damage)
{
    {
        std::lock_guard<std::mutex> watches(_watches_lock);
        _watches.erase(damage);
    }
    X11Connection* connection = nullptr;
    {
        std::lock_guard<std::mutex> lock(_lock);
        connection = _connection.get();
    }
    // Without a damage object the server sends nothing, however much is drawn.
    if (connection && connection->is_live()) {
        xcb_damage_destroy(connection->xcb(), damage);
        xcb_flush(connection->xcb());
    }
}

QString X11DamageReader::failure() const
{
    std::lock_guard<std::mutex> lock(_lock);
    return _failure;
}

void X11DamageReader::_nudge_thread()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(_wake_fd, &one, sizeof one);
}

void X11DamageReader::_read_events()
{
    xcb_connection_t* xcb = _connection->xcb();
    const std::uint8_t damage_notify = std::uint8_t(_first_event + XCB_DAMAGE_NOTIFY);
    pollfd fds[2] = { { xcb_get_file_descriptor(xcb), POLLIN, 0 }, { _wake_fd, POLLIN, 0 } };
    while (!_stopping) {
        // A hang-up on the socket needs no case of its own: the read
        // xcb_poll_for_event() makes then fails and marks the connection broken.
        while (auto event = take_reply(xcb_poll_for_event(xcb))) {
            if ((event->response_type & 0x7f) != damage_notify)
                continue;
            const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event.get());
            _dispatch(notify->damage, event->full_sequence,
                QRect(notify->area.x, notify->area.y, notify->area.width, notify->area.height));
        }
        if (const int error = xcb_connection_has_error(xcb)) {
            _break_down(connection_error_text(error));
            return;
        }
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            _break_down(
                QStringLiteral("waiting for X events failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            return;
        }
        if (fds[1].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t read_bytes = read(_wake_fd, &count, sizeof count);
        }
    }
}

void X11DamageReader::_dispatch(std::uint32_t damage, std::uint32_t sequence, const QRect& drawn)
{
    std::lock_guard<std::mutex> watches(_watches_lock);
    // Events of an object already removed may still be on their way.
    const auto watch = _watches.find(damage);
    if (watch == _watches.end())
        return;
    // The server greets a new object with the whole window as damaged,
    // though nothing was drawn; anything drawn as early is older than the
    // watch anyway.
    if (sequence == watch->second.creation)
        return;
    watch->second.handler(Report { drawn, {} });
}

void X11DamageReader::_break_down(const QString& reason)
{
    {
        std::lock_guard<std::mutex> lock(_lock);
        if (_stopping)
            return;
        _failure = reason;
    }
    // The watchers hear of it at once, instead of waiting for changes that
    // can no longer come.
    std::lock_guard<std::mutex> watches(_watches_lock);
    for (const auto& [damage, watch] : _watches)
        watch.handler(Report { {}, reason });
}
