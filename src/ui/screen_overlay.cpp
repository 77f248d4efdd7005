#include "ui/screen_overlay.h"

#include "ui/area_selector.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

const QColor dimming(0, 0, 0, 100);
const QColor outline_colour(0, 120, 215);
// Dark enough for white text on a white slide as on a black one.
const QColor backing_colour(32, 32, 32, 225);
constexpr int label_padding_x = 8;
constexpr int label_padding_y = 4;
constexpr int label_gap = 6;
constexpr int hint_top = 16;
constexpr qreal backing_radius = 5;

void draw_label(QPainter& painter, const QRect& box, const QString& text)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(backing_colour);
    painter.drawRoundedRect(QRectF(box), backing_radius, backing_radius);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
    painter.restore();
}

} // namespace

ScreenOverlay::ScreenOverlay(AreaSelector& selector, QScreen* screen, const QPixmap& still, AreaSpace space)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
    , _selector(selector)
    , _still(still)
{
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setScreen(screen);
    const QRect logical = screen->geometry();
    if (space == AreaSpace::device_pixels) {
        _ratio = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
        _device_geometry = QRect(logical.topLeft(),
            QSize(int(std::lround(logical.width() * _ratio)), int(std::lround(logical.height() * _ratio))));
    } else {
        _device_geometry = logical;
        // The compositor places the window. Where it must show the desktop
        // through it, the window floats: sway centres a window of fixed size
        // on the output, so one as big as the output lies on it exactly, but
        // draws nothing beneath a full-screen one. Where it paints its own
        // still, full screen is the one placement every desktop gives the
        // whole output, its panels included.
        _full_screen = !_still.isNull();
        if (!_full_screen)
            setFixedSize(logical.size());
    }
    // Full screen it is opaque: a desktop that blends no full-screen window
    // would show its see-through parts as black.
    if (!_full_screen)
        setAttribute(Qt::WA_TranslucentBackground);
    setGeometry(logical);
    create();
    windowHandle()->installEventFilter(this);
}

QPoint ScreenOverlay::to_device(const QPointF& local) const
{
    // Qt divided the device position by the ratio; multiplying gives it back
    // up to rounding, also past this screen's edge during a drag that began
    // here.
    return _device_geometry.topLeft()
        + QPoint(int(std::floor(local.x() * _ratio + 0.5)), int(std::floor(local.y() * _ratio + 0.5)));
}

QRectF ScreenOverlay::to_local(const QRect& device) const
{
    const QPoint offset = device.topLeft() - _device_geometry.topLeft();
    return QRectF(offset.x() / _ratio, offset.y() / _ratio, device.width() / _ratio, device.height() / _ratio);
}

QString ScreenOverlay::_size_text() const
{
    const QRect selection = _selector.get_selection_rect();
    return QStringLiteral("%1 x %2").arg(selection.width()).arg(selection.height());
}

QRect ScreenOverlay::_label_for(const QString& text, const QRect& near) const
{
    const QSize size = fontMetrics().size(Qt::TextSingleLine, text) + QSize(2 * label_padding_x, 2 * label_padding_y);
    // Below the selection, else above it, else inside along its bottom; and
    // in any case on this screen.
    const QRect candidates[] = {
        QRect(QPoint(near.left(), near.bottom() + 1 + label_gap), size),
        QRect(QPoint(near.left(), near.top() - label_gap - size.height()), size),
        QRect(QPoint(near.left() + label_gap, near.bottom() - label_gap - size.height() + 1), size),
    };
    QRect chosen = candidates[0];
    for (const QRect& candidate : candidates) {
        if (rect().contains(candidate)) {
            chosen = candidate;
            break;
        }
    }
    chosen.moveLeft(std::clamp(chosen.left(), 0, std::max(0, width() - size.width())));
    chosen.moveTop(std::clamp(chosen.top(), 0, std::max(0, height() - size.height())));
    return chosen;
}

QRect ScreenOverlay::size_label_rect() const
{
    if (!_selector.is_selecting() || _selector.pointer_overlay() != this)
        return QRect();
    return _label_for(_size_text(), to_local(_selector.get_selection_rect()).toAlignedRect());
}

QRect ScreenOverlay::hint_rect() const
{
    if (_selector.is_selecting() || _selector.pointer_overlay() != this)
        return QRect();
    const QSize size
        = fontMetrics().size(Qt::TextSingleLine, _selector.hint()) + QSize(2 * label_padding_x, 2 * label_padding_y);
    return QRect(QPoint((width() - size.width()) / 2, hint_top), size);
}

bool ScreenOverlay::eventFilter(QObject* watched, QEvent* event)
{
    // The window's events carry the device position divided by the ratio;
    // the widget's have it rounded to whole logical pixels, which at a ratio
    // of 1.5 leaves every third device pixel out of reach.
    if (watched != windowHandle())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            _selector.press(to_device(mouse->position()));
        break;
    }
    case QEvent::MouseMove:
        _selector.move_to(to_device(static_cast<QMouseEvent*>(event)->position()));
        break;
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            _selector.release(to_device(mouse->position()));
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

QPixmap ScreenOverlay::pixmap_of(const Frame& frame)
{
    if (frame.empty())
        return {};
    QImage image
        = QImage(frame.pixels.data(), frame.width, frame.height, frame.bytes_per_line, QImage::Format_RGB32).copy();
    // The frame's fourth byte is padding, which this format wants opaque.
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] |= 0xff000000u;
    }
    return QPixmap::fromImage(std::move(image));
}

void ScreenOverlay::show_over_screen()
{
    if (_full_screen)
        showFullScreen();
    else
        show();
}

void ScreenOverlay::dismiss()
{
    _dismissed = true;
    close();
}

void ScreenOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!_still.isNull())
        painter.drawPixmap(rect(), _still);
    painter.fillRect(rect(), dimming);

    if (!_selector.is_selecting()) {
        const QRect hint = hint_rect();
        if (!hint.isEmpty())
            draw_label(painter, hint, _selector.hint());
        return;
    }

    const QRect selection = _selector.get_selection_rect();
    const QRect here = selection & _device_geometry;
    if (!here.isEmpty()) {
        if (_still.isNull()) {
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.fillRect(to_local(here), Qt::transparent);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        } else {
            // Clearing would punch through the still to black; the still's
            // own pixels there give the same picture. A still from a screen
            // cast has the output's device pixels, whatever the area unit.
            const double sx = double(_still.width()) / _device_geometry.width();
            const double sy = double(_still.height()) / _device_geometry.height();
            const QRect offset = here.translated(-_device_geometry.topLeft());
            painter.drawPixmap(to_local(here), _still,
                QRectF(offset.x() * sx, offset.y() * sy, offset.width() * sx, offset.height() * sy));
        }
    }
    painter.setPen(QPen(outline_colour, 2));
    painter.drawRect(to_local(selection));
    const QRect label = size_label_rect();
    if (!label.isEmpty())
        draw_label(painter, label, _size_text());
}

void ScreenOverlay::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        _selector.cancel();
}

void ScreenOverlay::enterEvent(QEnterEvent*)
{
    _selector.pointer_entered(this);
}

void ScreenOverlay::closeEvent(QCloseEvent* event)
{
    // Closed some other way (the window manager, a session ending): the
    // hidden control window must still come back.
    if (!_dismissed)
        _selector.cancel();
    event->accept();
}
