#include "support/backdrop.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

Backdrop::Backdrop(const QColor& colour, const QImage& picture, const QPoint& picture_at, QScreen* screen)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::BypassWindowManagerHint)
    , _colour(colour)
    , _picture(picture)
    , _picture_at(picture_at)
{
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    setScreen(screen);
    setGeometry(screen->geometry());
}

QImage Backdrop::grab_screen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

void Backdrop::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), _colour);
    // Drawn at the scale of the window's device pixels, it is copied pixel
    // for pixel whatever the scale factor.
    const qreal ratio = devicePixelRatioF();
    QImage picture = _picture;
    picture.setDevicePixelRatio(ratio);
    painter.drawImage(QPointF(_picture_at) / ratio, picture);
}
