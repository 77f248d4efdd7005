#pragma once

#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>

class CompositorDetector;

// A borderless overlay of the primary screen on which the user drags a
// rectangle. Each selection uses a new overlay; it deletes itself on close.
class AreaSelector : public QWidget
{
    Q_OBJECT

public:
    // detector tells, when the overlay opens, whether it must paint a still.
    explicit AreaSelector(const CompositorDetector& detector, QWidget* parent = nullptr);

    // The selection from start_point to end_point, both edge pixels counted.
    QRect get_selection_rect() const;

    // Asks whether a compositor will show the screen through the overlay;
    // where none will, paints a still of the primary screen taken now. Then
    // shows the overlay and gives it the keyboard.
    void show_over_screen();

    // True once show_over_screen found no compositor.
    bool has_frozen_background() const { return !_background.isNull(); }

    QPoint start_point;
    QPoint end_point;
    bool is_selecting = false;
    QRect screen_geometry;

Q_SIGNALS:
    void area_selected(int x1, int y1, int x2, int y2);
    void selection_cancelled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    const CompositorDetector& _detector;
    QPixmap _background;
    bool _finished = false;
};
