#include "platform/x11/x11_damage_change_source.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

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
    case XCB_CONN_CLOSED_PARSE_ERR:
        return QStringLiteral("the display name could not be parsed");
    case XCB_CONN_CLOSED_INVALID_SCREEN:
        return QStringLiteral("the display has no such screen");
    default:
        return QStringLiteral("the X connection failed (code %1)").arg(code);
    }
}

} // namespace

struct X11DamageChangeSource::Connection
{
    xcb_connection_t* xcb = nullptr;
    xcb_window_t root = 0;
    std::uint8_t first_event = 0;

    ~Connection()
    {
        if (xcb)
            xcb_disconnect(xcb);
    }
};

X11DamageChangeSource::X11DamageChangeSource(QPoint primary_origin, double device_pixel_ratio, QByteArray display_name)
    : _primary_origin(primary_origin)
    , _device_pixel_ratio(device_pixel_ratio > 0 ? device_pixel_ratio : 1.0)
    , _display_name(std::move(display_name))
{
}

X11DamageChangeSource::~X11DamageChangeSource()
{
    if (_thread.joinable()) {
        _stopping = true;
        _nudge_thread();
        _thread.join();
    }
    if (_wake_fd >= 0)
        close(_wake_fd);
    // Disconnecting frees the damage object on the server.
}

bool X11DamageChangeSource::_open()
{
    auto connection = std::make_unique<Connection>();
    int screen_number = 0;
    connection->xcb = xcb_connect(_display_name.isEmpty() ? nullptr : _display_name.constData(), &screen_number);
    if (const int error = xcb_connection_has_error(connection->xcb)) {
        _failure = connection_error_text(error);
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection->xcb));
    for (int i = 0; i < screen_number && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        _failure = QStringLiteral("the X display has no screen %1").arg(screen_number);
        return false;
    }
    connection->root = screens.data->root;

    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection->xcb, &xcb_damage_id);
    if (!extension || !extension->present) {
        _failure = QStringLiteral("the X server has no DAMAGE extension");
        return false;
    }
    connection->first_event = extension->first_event;
    // The server refuses every other DAMAGE request from a client that has
    // not said which version it speaks.
    auto version = take_reply(xcb_damage_query_version_reply(connection->xcb,
        xcb_damage_query_version(connection->xcb, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), nullptr));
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
    _connection = std::move(connection);
    _thread = std::thread([this] { _read_events(); });
    return true;
}

bool X11DamageChangeSource::watch(const QRect& area, Listener on_change)
{
    std::lock_guard<std::mutex> lock(_lock);
    if (!_connection && (!_failure.isEmpty() || !_open()))
        return false;
    if (_broken)
        return false;
    _stop_reporting();

    xcb_connection_t* xcb = _connection->xcb;
    const std::uint32_t damage = xcb_generate_id(xcb);
    // Raw rectangles: one event a drawing, nothing to acknowledge, and each
    // says where it drew, so that drawings elsewhere can be told apart.
    const xcb_void_cookie_t create
        = xcb_damage_create_checked(xcb, damage, _connection->root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    // The check sends a request after it, so that events about drawings the
    // server makes later carry a later sequence number than the creation.
    xcb_generic_error_t* error = xcb_request_check(xcb, create);
    // The round trip may have queued events that the thread must still see.
    _nudge_thread();
    if (error) {
        _failure = QStringLiteral("the X server refused to report changes (X error %1)").arg(int(error->error_code));
        std::free(error);
        return false;
    }
    if (const int lost = xcb_connection_has_error(xcb)) {
        _broken = true;
        _failure = connection_error_text(lost);
        return false;
    }

    // Edges are scaled as the grabber scales them, so that both mean the same pixels.
    const double ratio = _device_pixel_ratio;
    const long long x1 = _primary_origin.x() + std::llround(double(area.left()) * ratio);
    const long long y1 = _primary_origin.y() + std::llround(double(area.top()) * ratio);
    const long long x2 = _primary_origin.x() + std::llround((double(area.left()) + area.width()) * ratio);
    const long long y2 = _primary_origin.y() + std::llround((double(area.top()) + area.height()) * ratio);
    _root_area = QRect(QPoint(int(x1), int(y1)), QPoint(int(x2) - 1, int(y2) - 1));
    _area = area;
    _damage = damage;
    _creation_sequence = std::uint16_t(create.sequence);
    _listener = std::move(on_change);
    _changes = {};
    return true;
}

void X11DamageChangeSource::unwatch()
{
    std::lock_guard<std::mutex> lock(_lock);
    _stop_reporting();
}

void X11DamageChangeSource::_stop_reporting()
{
    if (_damage) {
        // Without a damage object the server sends nothing, however much is drawn.
        if (!_broken)
            xcb_damage_destroy(_connection->xcb, _damage);
        xcb_flush(_connection->xcb);
        _damage = 0;
    }
    _listener = nullptr;
    _changes = {};
}

ChangeSource::Changes X11DamageChangeSource::take_changes()
{
    std::lock_guard<std::mutex> lock(_lock);
    Changes taken = _changes;
    _changes = {};
    return taken;
}

bool X11DamageChangeSource::is_live() const
{
    std::lock_guard<std::mutex> lock(_lock);
    return _connection && !_broken;
}

QString X11DamageChangeSource::failure() const
{
    std::lock_guard<std::mutex> lock(_lock);
    return _failure;
}

void X11DamageChangeSource::_nudge_thread()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(_wake_fd, &one, sizeof one);
}

void X11DamageChangeSource::_read_events()
{
    xcb_connection_t* xcb = _connection->xcb;
    const std::uint8_t damage_notify = std::uint8_t(_connection->first_event + XCB_DAMAGE_NOTIFY);
    pollfd fds[2] = { { xcb_get_file_descriptor(xcb), POLLIN, 0 }, { _wake_fd, POLLIN, 0 } };
    while (!_stopping) {
        // A hang-up on the socket needs no case of its own: the read
        // xcb_poll_for_event() makes then fails and marks the connection broken.
        while (auto event = take_reply(xcb_poll_for_event(xcb))) {
            if ((event->response_type & 0x7f) != damage_notify)
                continue;
            const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event.get());
            _handle_damage(notify->area.x, notify->area.y, notify->area.width, notify->area.height, notify->damage,
                notify->sequence);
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

void X11DamageChangeSource::_handle_damage(
    int x, int y, int width, int height, std::uint32_t damage, std::uint16_t sequence)
{
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(_lock);
    // Events of an object destroyed by unwatch() or replaced by a later
    // watch() may still be on their way.
    if (damage != _damage)
        return;
    // The server greets a new object with the whole window as damaged,
    // though nothing was drawn; anything drawn as early is older than the
    // watch anyway.
    if (sequence == _creation_sequence)
        return;
    const QRect drawn = QRect(x, y, width, height) & _root_area;
    if (drawn.isEmpty())
        return;
    // Back to logical pixels, rounded outwards, relative to the area.
    const double ratio = _device_pixel_ratio;
    const int left = int(std::floor(double(drawn.left() - _primary_origin.x()) / ratio));
    const int top = int(std::floor(double(drawn.top() - _primary_origin.y()) / ratio));
    const int right = int(std::ceil(double(drawn.right() + 1 - _primary_origin.x()) / ratio));
    const int bottom = int(std::ceil(double(drawn.bottom() + 1 - _primary_origin.y()) / ratio));
    const QRect bounds = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).translated(-_area.topLeft())
        & QRect(QPoint(0, 0), _area.size());

    const bool waiting = _changes.any;
    _changes.merge(Changes { true, now, now, bounds });
    if (!waiting && _listener)
        _listener();
}

void X11DamageChangeSource::_break_down(const QString& reason)
{
    std::lock_guard<std::mutex> lock(_lock);
    if (_stopping)
        return;
    _broken = true;
    _failure = reason;
    // The watcher hears of it at once, instead of waiting for a change that
    // can no longer come.
    if (_listener)
        _listener();
}
