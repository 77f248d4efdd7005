#include "ui/area_selector.h"

#include "platform/compositor_detector.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <utility>

AreaSelector::AreaSelector(const CompositorDetector& detector, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
    , _detector(detector)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    if (const QScreen* primary = QGuiApplication::primaryScreen())
        screen_geometry = primary->geometry();
    setGeometry(screen_geometry);
    setCursor(Qt::CrossCursor);
}

QRect AreaSelector::get_selection_rect() const
{
    // The rectangle counts both corner pixels, whichever way the drag went,
    // and a drag ending one pixel short of its start has no width. That is
    // Qt 5's normalized(); Qt 6's keeps only the pixels strictly between the
    // corners of a backward drag, so the swap is spelled out here.
    int x1 = start_point.x(), x2 = end_point.x();
    int y1 = start_point.y(), y2 = end_point.y();
    if (x2 < x1 - 1)
        std::swap(x1, x2);
    if (y2 < y1 - 1)
        std::swap(y1, y2);
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

void AreaSelector::show_over_screen()
{
    // Without a compositor the see-through window would show black, so it
    // shows a still of the screen instead, taken before it covers the screen.
    if (!_detector.is_compositing()) {
        if (QScreen* primary = QGuiApplication::primaryScreen())
            _background = primary->grabWindow(0);
    }
    show();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

void AreaSelector::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!_background.isNull())
        painter.drawPixmap(rect(), _background);
    painter.fillRect(rect(), QColor(0, 0, 0, 100));
    if (!is_selecting)
        return;

    const QRect selection = get_selection_rect();
    if (_background.isNull()) {
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(selection, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        // Clearing would punch through the still to black; showing the
        // still's own pixels there gives the same picture.
        const qreal ratio = _background.devicePixelRatio();
        const QRectF source(QPointF(selection.topLeft()) * ratio, QSizeF(selection.size()) * ratio);
        painter.drawPixmap(QRectF(selection), _background, source);
    }
    painter.setPen(QPen(QColor(0, 120, 215), 2));
    painter.drawRect(selection);
    painter.setPen(Qt::white);
    painter.drawText(selection.center(), QStringLiteral("%1 x %2").arg(selection.width()).arg(selection.height()));
}

void AreaSelector::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    start_point = event->position().toPoint();
    end_point = event->position().toPoint();
    is_selecting = true;
    update();
}

void AreaSelector::mouseMoveEvent(QMouseEvent* event)
{
    if (!is_selecting)
        return;
    end_point = event->position().toPoint();
    update();
}

void AreaSelector::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !is_selecting)
        return;
    is_selecting = false;
    const QRect selection = get_selection_rect();
    _finished = true;
    if (selection.width() > 0 && selection.height() > 0)
        Q_EMIT area_selected(
            selection.x(), selection.y(), selection.x() + selection.width(), selection.y() + selection.height());
    else
        Q_EMIT selection_cancelled();
    close();
}

void AreaSelector::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Escape)
        return;
    _finished = true;
    Q_EMIT selection_cancelled();
    close();
}

void AreaSelector::closeEvent(QCloseEvent* event)
{
    // Closed some other way (the window manager, a session ending): the
    // hidden control window must still come back.
    if (!_finished) {
        _finished = true;
        Q_EMIT selection_cancelled();
    }
    event->accept();
}
