#include "platform/x11/x11_damage_change_source.h"

#include <cmath>

X11DamageChangeSource::X11DamageChangeSource(
    std::shared_ptr<X11DamageReader> reader, QPoint primary_origin, double device_pixel_ratio)
    : _reader(std::move(reader))
    , _primary_origin(primary_origin)
    , _device_pixel_ratio(device_pixel_ratio > 0 ? device_pixel_ratio : 1.0)
{
}

X11DamageChangeSource::X11DamageChangeSource(QPoint primary_origin, double device_pixel_ratio, QByteArray display_name)
    : X11DamageChangeSource(
        std::make_shared<X11DamageReader>(std::move(display_name)), primary_origin, device_pixel_ratio)
{
}

X11DamageChangeSource::~X11DamageChangeSource()
{
    unwatch();
}

bool X11DamageChangeSource::watch(const QRect& area, Listener on_change)
{
    std::lock_guard<std::mutex> watching(_watch_lock);
    _stop_reporting();
    {
        // Set before the damage object exists, so that its first report finds them.
        std::lock_guard<std::mutex> lock(_lock);
        if (_broken)
            return false;
        // Edges are scaled as the grabber scales them, so that both mean the same pixels.
        const double ratio = _device_pixel_ratio;
        const long long x1 = _primary_origin.x() + std::llround(double(area.left()) * ratio);
        const long long y1 = _primary_origin.y() + std::llround(double(area.top()) * ratio);
        const long long x2 = _primary_origin.x() + std::llround((double(area.left()) + area.width()) * ratio);
        const long long y2 = _primary_origin.y() + std::llround((double(area.top()) + area.height()) * ratio);
        _root_area = QRect(QPoint(int(x1), int(y1)), QPoint(int(x2) - 1, int(y2) - 1));
        _area = area;
        _listener = std::move(on_change);
        _changes = {};
        _watching = true;
    }
    QString failure;
    _damage = _reader->add([this](const X11DamageReader::Report& report) { _handle(report); }, failure);
    std::lock_guard<std::mutex> lock(_lock);
    _watched = _damage != 0;
    if (_watched && !_broken) {
        _failure.clear();
    } else if (!_watched) {
        _watching = false;
        _listener = nullptr;
        _failure = failure;
    }
    return _watched;
}

void X11DamageChangeSource::unwatch()
{
    std::lock_guard<std::mutex> watching(_watch_lock);
    _stop_reporting();
}

void X11DamageChangeSource::_stop_reporting()
{
    if (_damage) {
        _reader->remove(_damage);
        _damage = 0;
    }
    std::lock_guard<std::mutex> lock(_lock);
    _watching = false;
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
    {
        std::lock_guard<std::mutex> lock(_lock);
        if (!_watched || _broken)
            return false;
    }
    // A reader shared with others may have lost its connection while this
    // source was not watching.
    return _reader->failure().isEmpty();
}

QString X11DamageChangeSource::failure() const
{
    {
        std::lock_guard<std::mutex> lock(_lock);
        if (!_failure.isEmpty() || !_watched)
            return _failure;
    }
    return _reader->failure();
}

void X11DamageChangeSource::_handle(const X11DamageReader::Report& report)
{
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(_lock);
    if (!report.lost.isEmpty()) {
        _broken = true;
        _failure = report.lost;
        // The watcher hears of it at once, instead of waiting for a change
        // that can no longer come.
        if (_listener)
            _listener();
        return;
    }
    if (!_watching)
        return;
    const QRect drawn = report.drawn & _root_area;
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
