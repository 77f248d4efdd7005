#include "ui/area_selector.h"

#include "platform/compositor_detector.h"
#include "ui/screen_overlay.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cmath>
#include <utility>

AreaSelector::AreaSelector(const CompositorDetector& detector, Target target, QObject* parent, AreaSpace space)
    : QObject(parent)
    , _detector(detector)
    , _target(target)
    , _space(space)
{
}

AreaSelector::~AreaSelector() = default;

QRect AreaSelector::get_selection_rect() const
{
    // The rectangle counts both corner pixels, whichever way the drag went,
    // and a drag ending one pixel short of its start has no width. That is
    // Qt 5's normalized(); Qt 6's keeps only the pixels strictly between the
    // corners of a backward drag, so the swap is spelled out here.
    int x1 = _start_point.x(), x2 = _end_point.x();
    int y1 = _start_point.y(), y2 = _end_point.y();
    if (x2 < x1 - 1)
        std::swap(x1, x2);
    if (y2 < y1 - 1)
        std::swap(y1, y2);
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

QString AreaSelector::hint() const
{
    switch (_target) {
    case Target::monitor_area:
        return QStringLiteral("Drag to select the monitor area (Esc to cancel)");
    case Target::ignore_area:
        return QStringLiteral("Drag to select an area to ignore (Esc to cancel)");
    case Target::screenshot_area:
        break;
    }
    return QStringLiteral("Drag to select the screenshot area (Esc to cancel)");
}

QList<ScreenOverlay*> AreaSelector::overlays() const
{
    QList<ScreenOverlay*> list;
    for (const auto& overlay : _overlays)
        list.append(overlay.get());
    return list;
}

void AreaSelector::show_over_screens()
{
    if (_finished || !_overlays.empty())
        return;
    // Without a compositor a see-through window would show black, so each
    // overlay shows a still of its screen instead, all taken before any
    // covers its screen.
    _frozen = !_detector.is_compositing();
    QList<QScreen*> screens = QGuiApplication::screens();
    // Where the compositor places every window, it puts a new one on the
    // output in use, whatever screen it was made for, and more overlays
    // would only pile up there. That is the output of the window that asked
    // for the selection, as far as it is known.
    if (_space == AreaSpace::logical_pixels) {
        const auto* owner = qobject_cast<const QWidget*>(parent());
        QScreen* in_use = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
        screens = in_use ? QList<QScreen*> { in_use } : QList<QScreen*> {};
    }
    std::vector<QPixmap> stills;
    for (QScreen* screen : screens)
        stills.push_back(_frozen ? _still_of(*screen) : QPixmap());
    for (int i = 0; i < screens.size(); ++i)
        _overlays.push_back(std::make_unique<ScreenOverlay>(*this, screens[i], stills[std::size_t(i)], _space));

    ScreenOverlay* under_pointer = _overlays.empty() ? nullptr : _overlays.front().get();
    const QScreen* pointer_screen = QGuiApplication::screenAt(QCursor::pos());
    for (const auto& overlay : _overlays) {
        overlay->show_over_screen();
        overlay->raise();
        if (overlay->screen() == pointer_screen)
            under_pointer = overlay.get();
    }
    if (under_pointer)
        pointer_entered(under_pointer);
}

QPixmap AreaSelector::_still_of(QScreen& screen) const
{
    // The desktop's own grab where it offers one (a screen cast), else the
    // toolkit's, which X11 serves.
    QRect geometry = screen.geometry();
    if (_space == AreaSpace::device_pixels) {
        const double ratio = screen.devicePixelRatio() > 0 ? screen.devicePixelRatio() : 1.0;
        geometry.setSize(
            QSize(int(std::lround(geometry.width() * ratio)), int(std::lround(geometry.height() * ratio))));
    }
    Frame frame;
    if (_detector.take_still(geometry, frame))
        return ScreenOverlay::pixmap_of(frame);
    return screen.grabWindow(0);
}

void AreaSelector::cancel()
{
    if (_finished)
        return;
    _finished = true;
    Q_EMIT selection_cancelled();
    _finish();
}

void AreaSelector::press(const QPoint& device_point)
{
    _start_point = device_point;
    _end_point = device_point;
    _selecting = true;
    _update_overlays();
}

void AreaSelector::move_to(const QPoint& device_point)
{
    if (_selecting)
        _end_point = device_point;
    if (ScreenOverlay* overlay = _overlay_at(device_point))
        _set_pointer_overlay(overlay);
    if (_selecting)
        _update_overlays();
}

void AreaSelector::release(const QPoint& device_point)
{
    if (!_selecting || _finished)
        return;
    _end_point = device_point;
    _selecting = false;
    _finished = true;
    const QRect area = get_selection_rect();
    if (area.width() > 0 && area.height() > 0)
        Q_EMIT area_selected(area.x(), area.y(), area.x() + area.width(), area.y() + area.height());
    else
        Q_EMIT selection_cancelled();
    _finish();
}

void AreaSelector::pointer_entered(ScreenOverlay* overlay)
{
    // While a drag runs, the overlay it started on holds the pointer and the
    // size text follows the pointer's position instead.
    if (_selecting || _finished)
        return;
    _set_pointer_overlay(overlay);
    // The keyboard goes where the pointer is, so that Escape works there
    // whatever the window manager's focus rules.
    overlay->activateWindow();
    overlay->setFocus(Qt::ActiveWindowFocusReason);
}

void AreaSelector::_finish()
{
    // The result is told first: the control window is back before the
    // overlays go, so the application never finds itself without a window.
    for (const auto& overlay : _overlays)
        overlay->dismiss();
    deleteLater();
}

void AreaSelector::_set_pointer_overlay(ScreenOverlay* overlay)
{
    if (overlay == _pointer_overlay)
        return;
    ScreenOverlay* previous = _pointer_overlay;
    _pointer_overlay = overlay;
    if (previous)
        previous->update();
    if (overlay)
        overlay->update();
}

ScreenOverlay* AreaSelector::_overlay_at(const QPoint& device_point) const
{
    for (const auto& overlay : _overlays)
        if (overlay->device_geometry().contains(device_point))
            return overlay.get();
    return nullptr;
}

void AreaSelector::_update_overlays()
{
    for (const auto& overlay : _overlays)
        overlay->update();
}
