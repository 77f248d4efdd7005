#pragma once

#include "platform/area_space.h"
#include "platform/frame.h"

#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QWidget>

class AreaSelector;
class QScreen;

// The dimmed cover of one screen during an area selection: it turns the
// pointer into the area text's unit for its selector and shows the part of
// the selection on its screen, with the size text or the hint where the
// pointer is.
class ScreenOverlay : public QWidget
{
    Q_OBJECT

public:
    // still, when not null, is the screen as it was before the overlay
    // covered it, for desktops with no compositor to show it through.
    ScreenOverlay(
        AreaSelector& selector, QScreen* screen, const QPixmap& still, AreaSpace space = AreaSpace::device_pixels);

    // The screen in the area text's unit. In device pixels of the root
    // window, Qt keeps a screen's top-left corner as it is and scales only
    // its size; in logical coordinates it is the screen's geometry.
    QRect device_geometry() const { return _device_geometry; }
    QPoint to_device(const QPointF& local) const;
    QRectF to_local(const QRect& device) const;

    // Where the size text or the hint is drawn now, in the overlay's own
    // coordinates; empty when this overlay draws neither.
    QRect size_label_rect() const;
    QRect hint_rect() const;

    // The picture it paints beneath the dimming; null where the compositor
    // shows the screen through it.
    const QPixmap& still() const { return _still; }

    // Shows it over its screen: full screen where it paints its own still,
    // which no desktop then needs to blend or place beside its panels.
    void show_over_screen();

    // A grabbed frame as a picture to paint.
    static QPixmap pixmap_of(const Frame& frame);

    // Closed without asking the selector, once it has its result.
    void dismiss();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString _size_text() const;
    QRect _label_for(const QString& text, const QRect& near) const;

    AreaSelector& _selector;
    QPixmap _still;
    QRect _device_geometry;
    double _ratio = 1.0;
    bool _full_screen = false;
    bool _dismissed = false;
};
