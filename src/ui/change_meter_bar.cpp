/*
 * Paints a gauge by hand in place of the progress bar's own look. The setters store exact
 * percentages and ask for a repaint; paintEvent turns them into pixel columns through position_of.
 */
#include "ui/change_meter_bar.h"

#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace {

// Spreads 0 to 100 over the first to last column of inside; input beyond that sticks to an end.
// With 118 columns from x = 1, 50 gives 1 + lround(58.5) = 60.
int position_of(double percent, const QRect& inside)
{
    const double share = std::clamp(percent, 0.0, 100.0) / 100.0;
    return inside.left() + int(std::lround(share * (inside.width() - 1)));
}

} // namespace

ChangeMeterBar::ChangeMeterBar(QWidget* parent)
    : QProgressBar(parent)
{
    setRange(0, 100);
    setTextVisible(false);
    setAccessibleName(QStringLiteral("Change"));
    setFixedWidth(120);
    setMaximumHeight(14);
    clear();
}

void ChangeMeterBar::set_threshold(double percent)
{
    _threshold = percent;
    setToolTip(QStringLiteral("Change of the monitor area; a screenshot is saved past %1%")
                   .arg(QString::number(_threshold, 'f', 0)));
    update();
}

void ChangeMeterBar::show_reading(double percent, double peak)
{
    _percent = percent;
    _peak = peak;
    _has_reading = true;
    setValue(int(std::lround(std::clamp(percent, 0.0, 100.0))));
    // Needed because setValue does nothing while the rounded value stays the same, as from 10.2 to
    // 10.4.
    update();
}

void ChangeMeterBar::clear()
{
    _percent = 0.0;
    _peak = 0.0;
    _has_reading = false;
    reset();
    update();
}

void ChangeMeterBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& colours = palette();
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    painter.fillRect(frame, colours.color(QPalette::Base));
    painter.setPen(colours.color(QPalette::Mid));
    painter.drawRect(frame);

    // The outline runs one pixel past frame at the right and bottom, so only left and top move in.
    const QRect inside = frame.adjusted(1, 1, 0, 0);
    if (_has_reading) {
        const int end = position_of(_percent, inside);
        // Past the threshold the bar takes the colour of a saved change.
        const QColor fill = _percent > _threshold ? colours.color(QPalette::Highlight)
                                                  : colours.color(QPalette::Highlight).lighter(160);
        // Both end columns count, so a reading of 0 still fills one column.
        painter.fillRect(QRect(QPoint(inside.left(), inside.top()), QPoint(end, inside.bottom())), fill);
        painter.setPen(QPen(colours.color(QPalette::Text), 1));
        const int peak = position_of(_peak, inside);
        painter.drawLine(peak, inside.top() + inside.height() / 2, peak, inside.bottom());
    }
    // Drawn last, so the fill cannot hide the threshold.
    painter.setPen(QPen(colours.color(QPalette::WindowText), 2));
    const int mark = position_of(_threshold, inside);
    painter.drawLine(mark, inside.top(), mark, inside.bottom());
}
