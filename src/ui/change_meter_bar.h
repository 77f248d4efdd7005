#pragma once

#include <QProgressBar>

// How much of the watched area the last check found changed, beside a mark
// at the threshold that a change must pass to be saved, and a thinner mark
// at the largest change of the last seconds. Empty while nothing is watched.
// Its value, for a screen reader, is the change in whole percent.
class ChangeMeterBar : public QProgressBar
{
    Q_OBJECT

public:
    explicit ChangeMeterBar(QWidget* parent = nullptr);

    void set_threshold(double percent);
    void show_reading(double percent, double peak);
    void clear();

    double threshold() const { return _threshold; }
    bool has_reading() const { return _has_reading; }
    double percent() const { return _percent; }
    double peak() const { return _peak; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double _threshold = 50.0;
    double _percent = 0.0;
    double _peak = 0.0;
    bool _has_reading = false;
};
