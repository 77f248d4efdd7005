#include "platform/wayland/wayland_screencast.h"

#include "platform/wayland/pipewire_frame_stream.h"
#include "platform/wayland/portal_screencast.h"
#include "platform/wayland/stream_geometry.h"
#include "platform/wayland/wlr_screencopy.h"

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

struct WaylandScreencast::Cast
{
    std::unique_ptr<PortalScreencast> portal;
    // Declared after the session, so as to go before the session that granted it.
    std::unique_ptr<PipeWireFrameStream> stream;
};

WaylandScreencast::~WaylandScreencast() = default;

void WaylandScreencast::ask_again()
{
    std::shared_ptr<Cast> ended;
    {
        std::lock_guard<std::mutex> lock(_lock);
        _open_failure.clear();
        if (_cast && !_cast->stream->is_live()) {
            ended = std::move(_cast);
            _logical.reset();
        }
    }
    // An ended cast that no change source holds goes here, outside the lock
    // that grabs take: its stream's thread is joined as it goes.
}

void WaylandScreencast::_seed(PipeWireFrameStream& stream)
{
    // Once the stream runs, any change brings a frame; the copy taken after
    // that shows what the screen holds until then.
    if (!stream.wait_until_streaming(_timing.first_frame))
        return;
    const std::optional<QPoint> corner = _logical ? std::optional<QPoint>(_logical->topLeft()) : std::nullopt;
    if (std::optional<Frame> picture = WlrScreencopy::capture_output(corner, _timing.first_frame))
        stream.seed(std::move(*picture));
}

std::shared_ptr<PipeWireFrameStream> WaylandScreencast::_open()
{
    if (!_cast) {
        if (!_open_failure.isEmpty())
            throw std::runtime_error(_open_failure.toStdString());
        try {
            auto cast = std::make_shared<Cast>();
            cast->portal = std::make_unique<PortalScreencast>(_bus, _restore_token_file, _timing.portal);
            cast->portal->open();
            const PortalScreencast::Stream granted = cast->portal->stream();
            cast->stream = std::make_unique<PipeWireFrameStream>(cast->portal->open_pipewire_remote(), granted.node_id);
            _logical = granted.logical;
            _seed(*cast->stream);
            _cast = std::move(cast);
        } catch (const std::exception& error) {
            _open_failure = QString::fromUtf8(error.what());
            throw;
        }
    }
    // Shares the ownership of the whole cast: the stream keeps its session.
    return std::shared_ptr<PipeWireFrameStream>(_cast, _cast->stream.get());
}

PipeWireFrameStream& WaylandScreencast::stream()
{
    return *shared_stream();
}

std::shared_ptr<PipeWireFrameStream> WaylandScreencast::shared_stream()
{
    std::lock_guard<std::mutex> lock(_lock);
    return _open();
}

std::optional<QRect> WaylandScreencast::logical_rect()
{
    std::lock_guard<std::mutex> lock(_lock);
    return _logical;
}

void WaylandScreencast::grab(const QRect& area, Frame& frame)
{
    // Held through the grab: the next capture may let the cast go meanwhile.
    const std::shared_ptr<PipeWireFrameStream> held = shared_stream();
    PipeWireFrameStream& cast = *held;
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
    return _cast ? _cast->portal->session_handle() : QString();
}
