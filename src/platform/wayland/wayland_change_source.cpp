/*
 * Gathers the screen cast's damage into one pending change, relative to the watched area's corner.
 * The first watch() that gets a stream registers _handle() with it; _handle() then merges what
 * touches the area and calls the listener, and take_changes() hands the result over and empties
 * it. The stream's news and the watcher's calls meet under _lock, while _open_lock keeps two
 * watch() calls from registering twice.
 */
#include "platform/wayland/wayland_change_source.h"

#include "platform/wayland/pipewire_frame_stream.h"
#include "platform/wayland/stream_geometry.h"
#include "platform/wayland/wayland_screencast.h"

WaylandChangeSource::WaylandChangeSource(std::shared_ptr<WaylandScreencast> screencast)
    : _screencast(std::move(screencast))
{
}

WaylandChangeSource::~WaylandChangeSource()
{
    // Not under _lock, as in watch().
    if (_stream_listener)
        _stream->remove_listener(_stream_listener);
}

// A further call replaces the area and the listener and drops pending changes, but keeps the one
// registration with the stream.
bool WaylandChangeSource::watch(const QRect& area, Listener on_change)
{
    {
        // Not under _lock: the stream holds its listeners' lock while it
        // calls _handle(), which takes _lock.
        std::lock_guard<std::mutex> opening(_open_lock);
        if (!_stream_listener) {
            std::shared_ptr<PipeWireFrameStream> stream;
            try {
                stream = _screencast->shared_stream();
            } catch (const std::exception& error) {
                // _broken stays unset here, so a later watch() asks the cast for a stream again.
                std::lock_guard<std::mutex> lock(_lock);
                _failure = QString::fromUtf8(error.what());
                return false;
            }
            _stream_listener = stream->add_listener([this](const PipeWireFrameStream::News& news) {
                _handle(news.ended, news.reason, news.size, news.damage);
            });
            // News may come before this point: damage is dropped because _watching is still false,
            // but an end already sets _broken, which is tested below.
            std::lock_guard<std::mutex> lock(_lock);
            _stream = std::move(stream);
        }
    }
    // Read before _lock is taken, because the cast holds its own lock while it opens, which can
    // last as long as the user's dialog.
    const std::optional<QRect> output = _screencast->logical_rect();
    std::lock_guard<std::mutex> lock(_lock);
    if (!_broken && !_stream->is_live()) {
        _broken = true;
        _failure = _stream->failure();
    }
    if (_broken)
        return false;
    _area = area;
    _output = output;
    _listener = std::move(on_change);
    _changes = {};
    _watching = true;
    return true;
}

void WaylandChangeSource::unwatch()
{
    std::lock_guard<std::mutex> lock(_lock);
    _watching = false;
    _listener = nullptr;
    _changes = {};
}

ChangeSource::Changes WaylandChangeSource::take_changes()
{
    std::lock_guard<std::mutex> lock(_lock);
    Changes taken = _changes;
    // Emptying the changes also lets the next damage call the listener again.
    _changes = {};
    return taken;
}

bool WaylandChangeSource::is_live() const
{
    std::lock_guard<std::mutex> lock(_lock);
    return _stream && !_broken;
}

QString WaylandChangeSource::failure() const
{
    std::lock_guard<std::mutex> lock(_lock);
    return _failure;
}

void WaylandChangeSource::_handle(bool ended, const QString& reason, const QSize& size, const std::vector<QRect>& damage)
{
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(_lock);
    if (ended) {
        _broken = true;
        _failure = QStringLiteral("the screen cast ended: %1").arg(reason);
        // The watcher hears of it at once, instead of waiting for a change
        // that can no longer come.
        if (_watching && _listener)
            _listener();
        return;
    }
    if (!_watching)
        return;
    const StreamGeometry geometry(_output.value_or(QRect(QPoint(0, 0), size)), size);
    QRect bounds;
    // On an output at 0, 0 scaled by 2, damage at 180, 120 of 60 x 20 pixels is logical 90, 60 of
    // 30 x 10. An area at 100, 50 of 200 x 100 keeps 100, 60 of 20 x 10, reported as 0, 10.
    for (const QRect& part : damage)
        bounds |= geometry.to_logical(part) & _area;
    if (bounds.isEmpty())
        return;
    // The listener is called once for each batch; further damage is only merged until
    // take_changes(). It runs with _lock held, so it must not call back into this object.
    const bool waiting = _changes.any;
    _changes.merge(Changes { true, now, now, bounds.translated(-_area.topLeft()) });
    if (!waiting && _listener)
        _listener();
}
