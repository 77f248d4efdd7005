#pragma once

#include "platform/area_space.h"

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QStringList>
#include <QWidget>

class CompositorDetector;

// Outlines areas of the screen for a moment, each in its own colour with a
// label of its name and size. The outline and labels lie wholly outside every
// outlined area, so no grab of an area can ever see them, except those of an
// ignored area, which lie inside it, where no change counts; the window is
// shaped to them, so everything else on the screen stays reachable. It closes at a
// click anywhere in the application, at Escape, or when its time is up, and
// deletes itself.
class AreaHighlight : public QWidget
{
    Q_OBJECT

public:
    struct Outline
    {
        QString name;
        // In the area text's unit: device pixels of the root window on X11,
        // the desktop's logical coordinates on Wayland.
        QRect area;
        QColor colour;
        // Drawn in dashes, so that an outline lying on another one lets it
        // show through.
        bool dashed = false;
        // Drawn inside the area instead: an ignored area lies in the monitor
        // area, where a frame around it would count as a change.
        bool inside = false;
    };

    static constexpr int frame_width = 4;

    // detector, when given on a desktop of logical coordinates that blends
    // no window over the whole output, gives a still of the output: the
    // window then goes full screen and paints the still beneath the
    // outlines, as the selection overlay does.
    explicit AreaHighlight(const QList<Outline>& outlines, AreaSpace space = AreaSpace::device_pixels,
        QWidget* parent = nullptr, const CompositorDetector* detector = nullptr);
    ~AreaHighlight() override;

    // The outlines of the screenshot and monitor areas and of the ignored
    // areas, parsed by the engine's own rules so that what is outlined is
    // what a capture would grab; empty, with problems set to one line an
    // area, when a text is not an area.
    static QList<Outline> outlines_of(const QString& screenshot_area, const QString& monitor_area,
        const QStringList& ignore_areas, QStringList* problems);

    // Shows the outlines for the given time; with nothing to show, closes at
    // once.
    void show_for(int milliseconds);

    // What the window covers of the screen, in its own coordinates.
    const QRegion& shape() const { return _shape; }
    // The picture beneath the outlines; null where the desktop shows the
    // screen through the window.
    const QPixmap& still() const { return _still; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _place_labels();

    QList<Outline> _outlines;
    QList<QRect> _areas;
    QList<QList<QRect>> _pieces;
    QList<QRect> _labels;
    QRegion _shape;
    QPixmap _still;
    bool _closing = false;
};
