#include "platform/wayland/wayland_screencast.h"

#include "platform/wayland/pipewire_frame_stream.h"
#include "platform/wayland/portal_screencast.h"
#include "platform/wayland/stream_geometry.h"

#include <stdexcept>

WaylandScreencast::WaylandScreencast(QDBusConnection bus, QString restore_token_file, Timing timing)
    : _bus(std::move(bus))
    , _restore_token_file(std::move(restore_token_file))
    , _timing(timing)
{
}

WaylandScreencast::WaylandScreencast(QDBusConnection bus, QString restore_token_file)
    : WaylandScreencast(std::move(bus), std::move(restore_token_file), Timing {})
{
}

// Each stream goes before the session that granted it.
WaylandScreencast::~WaylandScreencast()
{
    _stream.reset();
    _portal.reset();
    for (auto& [portal, stream] : _ended)
        stream.reset();
}

void WaylandScreencast::ask_again()
{
    std::lock_guard<std::mutex> lock(_lock);
    _open_failure.clear();
    if (_stream && !_stream->is_live()) {
        _ended.emplace_back(std::move(_portal), std::move(_stream));
        _logical.reset();
    }
}

void WaylandScreencast::_open()
{
    if (_stream)
        return;
    if (!_open_failure.isEmpty())
        throw std::runtime_error(_open_failure.toStdString());
    try {
        auto portal = std::make_unique<PortalScreencast>(_bus, _restore_token_file, _timing.portal);
        portal->open();
        const PortalScreencast::Stream granted = portal->stream();
        _stream = std::make_unique<PipeWireFrameStream>(portal->open_pipewire_remote(), granted.node_id);
        _logical = granted.logical;
        _portal = std::move(portal);
    } catch (const std::exception& error) {
        _open_failure = QString::fromUtf8(error.what());
        throw;
    }
}

PipeWireFrameStream& WaylandScreencast::stream()
{
    std::lock_guard<std::mutex> lock(_lock);
    _open();
    return *_stream;
}

std::optional<QRect> WaylandScreencast::logical_rect()
{
    std::lock_guard<std::mutex> lock(_lock);
    return _logical;
}

void WaylandScreencast::grab(const QRect& area, Frame& frame)
{
    PipeWireFrameStream& cast = stream();
    const QSize pixels = cast.frame_size(_timing.first_frame);
    // Without the portal's word the output is taken to start at the corner,
    // unscaled.
    const StreamGeometry geometry(logical_rect().value_or(QRect(QPoint(0, 0), pixels)), pixels);
    const std::optional<QRect> part = geometry.to_pixels(area);
    if (!part) {
        const QRect screen = geometry.logical();
        throw std::runtime_error(QStringLiteral("the area at x %1, y %2 of %3 x %4 pixels reaches past the screen, "
                                                "which is %5 x %6 pixels at %7, %8")
                                     .arg(area.x())
                                     .arg(area.y())
                                     .arg(area.width())
                                     .arg(area.height())
                                     .arg(screen.width())
                                     .arg(screen.height())
                                     .arg(screen.x())
                                     .arg(screen.y())
                                     .toStdString());
    }
    cast.copy(*part, frame, _timing.first_frame);
}

std::vector<QRect> WaylandScreencast::screens()
{
    if (const std::optional<QRect> logical = logical_rect())
        return { *logical };
    return {};
}

QString WaylandScreencast::session_handle()
{
    std::lock_guard<std::mutex> lock(_lock);
    return _portal ? _portal->session_handle() : QString();
}
