#pragma once

#include "platform/area_space.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>
#include <vector>

class CompositorDetector;
class QPixmap;
class QScreen;
class ScreenOverlay;

// The user's drag of a rectangle over every screen, one overlay window per
// screen: each maps its own logical coordinates to device pixels with its
// own screen's scale, which one window over screens of mixed scales could
// not. The selection is kept in the area text's unit: device pixels of the
// root window, or the desktop's logical coordinates where those are the
// unit. Each selection uses a new selector; it deletes itself once it has
// given its one result.
class AreaSelector : public QObject
{
    Q_OBJECT

public:
    enum class Target { screenshot_area, monitor_area, ignore_area };

    // detector tells, when the overlays open, whether they must paint a still.
    explicit AreaSelector(const CompositorDetector& detector, Target target = Target::screenshot_area,
        QObject* parent = nullptr, AreaSpace space = AreaSpace::device_pixels);
    ~AreaSelector() override;

    // Asks whether a compositor will show the screens through the overlays;
    // where none will, each paints a still of its screen taken now. Then
    // shows them and gives the keyboard to the one under the pointer.
    void show_over_screens();
    // Ends with no result, as Escape does.
    void cancel();

    // True once show_over_screens found no compositor.
    bool has_frozen_background() const { return _frozen; }
    bool is_selecting() const { return _selecting; }
    // From the press to the pointer, both corner pixels counted, in the
    // area text's unit.
    QRect get_selection_rect() const;
    // The text shown while nothing is drawn yet.
    QString hint() const;
    // The overlay under the pointer: it shows the hint or the size text.
    const ScreenOverlay* pointer_overlay() const { return _pointer_overlay; }
    QList<ScreenOverlay*> overlays() const;

    // What the overlays report, in the area text's unit.
    void press(const QPoint& device_point);
    void move_to(const QPoint& device_point);
    void release(const QPoint& device_point);
    void pointer_entered(ScreenOverlay* overlay);

Q_SIGNALS:
    // Right and bottom one past the last pixel, as in area text.
    void area_selected(int x1, int y1, int x2, int y2);
    void selection_cancelled();

private:
    QPixmap _still_of(QScreen& screen) const;
    void _finish();
    void _set_pointer_overlay(ScreenOverlay* overlay);
    ScreenOverlay* _overlay_at(const QPoint& device_point) const;
    void _update_overlays();

    const CompositorDetector& _detector;
    Target _target;
    AreaSpace _space;
    std::vector<std::unique_ptr<ScreenOverlay>> _overlays;
    ScreenOverlay* _pointer_overlay = nullptr;
    QPoint _start_point;
    QPoint _end_point;
    bool _selecting = false;
    bool _frozen = false;
    bool _finished = false;
};
