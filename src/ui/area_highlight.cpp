#include "ui/area_highlight.h"

#include "platform/compositor_detector.h"
#include "ui/screen_overlay.h"
#include "utils/capture_region.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int dash_length = 12;
constexpr int label_padding = 4;

QRect outer_frame(const QRect& area)
{
    const int w = AreaHighlight::frame_width;
    return area.adjusted(-w, -w, w, w);
}

// The four sides of the frame around area, as filled rectangles.
QList<QRect> frame_sides(const QRect& area)
{
    const QRect outer = outer_frame(area);
    const int w = AreaHighlight::frame_width;
    return { QRect(outer.left(), outer.top(), outer.width(), w),
        QRect(outer.left(), area.bottom() + 1, outer.width(), w), QRect(outer.left(), area.top(), w, area.height()),
        QRect(area.right() + 1, area.top(), w, area.height()) };
}

// What an outline paints: the frame's sides, or every other stretch of them.
QList<QRect> outline_pieces(const QRect& area, bool dashed)
{
    const QList<QRect> sides = frame_sides(area);
    if (!dashed)
        return sides;
    QList<QRect> dashes;
    for (const QRect& side : sides) {
        const bool horizontal = side.width() >= side.height();
        const int length = horizontal ? side.width() : side.height();
        for (int start = 0; start < length; start += 2 * dash_length) {
            const QRect dash = horizontal ? QRect(side.left() + start, side.top(), dash_length, side.height())
                                          : QRect(side.left(), side.top() + start, side.width(), dash_length);
            dashes.append(dash & side);
        }
    }
    return dashes;
}

// The part of area, given in device pixels of the root window, that can
// matter inside bounds, in the window's logical coordinates; empty when none
// can. Qt keeps a screen's top-left corner in device pixels and divides the
// rest by the ratio. Edges are rounded outward, so that the frame stays off
// every device pixel of the area. Area text allows edges near the ends of the
// int range, where moving or framing the rectangle would overflow and a
// dashed frame would take millions of dashes.
QRect part_within(
    const QRect& area, const QPoint& screen_origin, double ratio, const QPoint& window_origin, const QRect& bounds)
{
    const auto logical = [&](qint64 device, int origin, int window, bool outward_up) {
        const double scaled = double(device - origin) / ratio;
        return qint64(outward_up ? std::ceil(scaled - 1e-9) : std::floor(scaled + 1e-9)) + origin - window;
    };
    const qint64 left
        = std::max<qint64>(logical(area.left(), screen_origin.x(), window_origin.x(), false), bounds.left());
    const qint64 top = std::max<qint64>(logical(area.top(), screen_origin.y(), window_origin.y(), false), bounds.top());
    const qint64 right = std::min<qint64>(
        logical(qint64(area.left()) + area.width(), screen_origin.x(), window_origin.x(), true) - 1, bounds.right());
    const qint64 bottom = std::min<qint64>(
        logical(qint64(area.top()) + area.height(), screen_origin.y(), window_origin.y(), true) - 1, bounds.bottom());
    if (left > right || top > bottom)
        return QRect();
    return QRect(QPoint(int(left), int(top)), QPoint(int(right), int(bottom)));
}

QString label_text(const AreaHighlight::Outline& outline)
{
    return QStringLiteral("%1 %2 x %3").arg(outline.name).arg(outline.area.width()).arg(outline.area.height());
}

QFont label_font(QFont font)
{
    font.setBold(true);
    return font;
}

} // namespace

QList<AreaHighlight::Outline> AreaHighlight::outlines_of(
    const QString& screenshot_area, const QString& monitor_area, const QStringList& ignore_areas, QStringList* problems)
{
    struct Area
    {
        QString name;
        QString text;
        QColor colour;
        bool dashed;
        bool inside;
    };
    QList<Area> areas = {
        { QStringLiteral("Screenshot area"), screenshot_area, QColor(0, 120, 215), false, false },
        { QStringLiteral("Monitor area"), monitor_area, QColor(230, 90, 0), true, false },
    };
    for (const QString& ignored : ignore_areas)
        areas.append({ QStringLiteral("Ignore area"), ignored, QColor(200, 0, 160), false, true });
    QList<Outline> outlines;
    for (const Area& area : areas) {
        QString reason;
        const auto region = CaptureRegion::from_area_text(area.text, nullptr, &reason);
        if (region)
            outlines.append({ area.name, region->to_rect(), area.colour, area.dashed, area.inside });
        else
            problems->append(QStringLiteral("%1 '%2' is not valid: %3").arg(area.name, area.text, reason));
    }
    if (!problems->isEmpty())
        outlines.clear();
    return outlines;
}

AreaHighlight::AreaHighlight(
    const QList<Outline>& outlines, AreaSpace space, QWidget* parent, const CompositorDetector* detector)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool | Qt::WindowDoesNotAcceptFocus)
    , _outlines(outlines)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFont(label_font(font()));

    // Areas may reach past the primary screen, so the window spans the whole
    // desktop and the shape keeps it to the outlines.
    QRect desktop;
    QPoint screen_origin;
    double ratio = 1.0;
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        desktop = primary->virtualGeometry();
        screen_origin = primary->geometry().topLeft();
        ratio = primary->devicePixelRatio() > 0 ? primary->devicePixelRatio() : 1.0;
        if (space == AreaSpace::logical_pixels) {
            // A window lies on one output there, placed by the compositor
            // on the output in use (see ScreenOverlay and AreaSelector); the
            // shape is then only where it takes the pointer, so what is not
            // drawn must be clear.
            const QScreen* in_use = parent && parent->screen() ? parent->screen() : primary;
            desktop = in_use->geometry();
            ratio = 1.0;
            Frame frame;
            if (detector && !detector->is_compositing() && !_outlines.isEmpty()
                && detector->take_still(desktop, frame)) {
                _still = ScreenOverlay::pixmap_of(frame);
            }
            if (_still.isNull()) {
                setAttribute(Qt::WA_TranslucentBackground);
                setFixedSize(desktop.size());
            }
        }
    }
    setGeometry(desktop);

    // Clipped one frame width and a pixel beyond the window, so that the
    // frame of an area reaching past the window's edge lies past it too.
    const int margin = frame_width + 1;
    const QRect bounds = rect().adjusted(-margin, -margin, margin, margin);
    QRegion frames;
    QRegion areas;
    QRegion inside;
    for (const Outline& outline : _outlines) {
        const QRect area = part_within(outline.area, screen_origin, ratio, desktop.topLeft(), bounds);
        _areas.append(area);
        if (outline.inside) {
            // Only what the window shows of the area can be framed.
            const QRect shown = area & rect();
            const int w = frame_width;
            const QRect framed = shown.adjusted(w, w, -w, -w);
            _pieces.append(framed.isEmpty() ? QList<QRect>({ shown }) : outline_pieces(framed, outline.dashed));
            for (const QRect& piece : _pieces.last())
                inside += piece & shown;
            continue;
        }
        _pieces.append(area.isEmpty() ? QList<QRect>() : outline_pieces(area, outline.dashed));
        for (const QRect& piece : _pieces.last())
            frames += piece;
        areas += area;
    }
    _place_labels();
    for (int i = 0; i < _outlines.size(); ++i) {
        if (_outlines[i].inside)
            inside += _labels[i] & _areas[i];
        else
            frames += _labels[i];
    }
    // Nothing of ours may lie over an area a capture grabs, not even over
    // the other area; an ignored area is drawn on only within itself.
    _shape = ((frames - areas) + inside) & QRegion(rect());
    // Over a still the whole window is drawn, and a click anywhere on it
    // closes it.
    if (_still.isNull())
        setMask(_shape);

    qApp->installEventFilter(this);
}

AreaHighlight::~AreaHighlight()
{
    qApp->removeEventFilter(this);
}

void AreaHighlight::show_for(int milliseconds)
{
    // An area that covers the whole desktop leaves no room outside it; an
    // empty mask would mean no mask at all, and the window would cover the
    // screen.
    if (_shape.isEmpty()) {
        close();
        return;
    }
    QTimer::singleShot(milliseconds, this, &QWidget::close);
    if (_still.isNull())
        show();
    else
        showFullScreen();
    raise();
}

void AreaHighlight::_place_labels()
{
    const QFontMetrics metrics(font());
    const int w = frame_width;
    for (int i = 0; i < _outlines.size(); ++i) {
        const QRect area = _areas[i];
        if (area.isEmpty()) {
            _labels.append(QRect());
            continue;
        }
        const QSize size
            = metrics.size(Qt::TextSingleLine, label_text(_outlines[i])) + QSize(2 * label_padding, 2 * label_padding);
        if (_outlines[i].inside) {
            // In the area's top-left corner, inside its frame; the shape
            // cuts off whatever does not fit.
            _labels.append(QRect((area & rect()).topLeft() + QPoint(w, w), size));
            continue;
        }
        const int left = area.left() - w;
        const int right = area.right() + 1 + w - size.width();
        const int above = area.top() - w - size.height();
        const int below = area.bottom() + 1 + w;
        QList<QRect> candidates = { QRect(QPoint(left, above), size), QRect(QPoint(left, below), size),
            QRect(QPoint(right, above), size), QRect(QPoint(right, below), size) };
        // An area wider than the screen has its corners off it; its label
        // then slides along the edge into view.
        for (int c = 0; c < 4; ++c) {
            QRect slid = candidates[c];
            slid.moveLeft(std::max(0, std::min(slid.left(), width() - size.width())));
            candidates.append(slid);
        }
        const auto free = [&](const QRect& candidate) {
            if (!rect().contains(candidate))
                return false;
            for (const QRect& other : _areas)
                if (candidate.intersects(other))
                    return false;
            for (const QRect& other : _labels)
                if (candidate.intersects(other))
                    return false;
            return true;
        };
        QRect chosen = candidates.first();
        for (const QRect& candidate : candidates) {
            if (free(candidate)) {
                chosen = candidate;
                break;
            }
        }
        // A label with no free place is still drawn; the shape cuts away
        // whatever of it would cover an area.
        _labels.append(chosen);
    }
}

void AreaHighlight::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!_still.isNull())
        painter.drawPixmap(rect(), _still);
    for (int i = 0; i < _outlines.size(); ++i)
        for (const QRect& piece : _pieces[i])
            painter.fillRect(piece, _outlines[i].colour);
    painter.setPen(Qt::white);
    for (int i = 0; i < _outlines.size(); ++i) {
        if (_labels[i].isEmpty())
            continue;
        painter.fillRect(_labels[i], _outlines[i].colour);
        painter.drawText(_labels[i], Qt::AlignCenter, label_text(_outlines[i]));
    }
}

bool AreaHighlight::eventFilter(QObject* watched, QEvent* event)
{
    const bool click = event->type() == QEvent::MouseButtonPress;
    const bool escape = event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
    if ((click || escape) && !_closing) {
        _closing = true;
        close();
        // The click goes on to whatever it was meant for; the Escape was ours.
        return escape;
    }
    return QWidget::eventFilter(watched, event);
}
