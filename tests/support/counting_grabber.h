#pragma once

#include "platform/screen_grabber.h"

#include <QList>
#include <QRect>

#include <memory>
#include <mutex>

// Passes every grab on to another grabber (the desktop's, as a rule) and
// counts the grabs of each area, so that a test sees when a loop looked at
// the real screen.
class CountingGrabber : public ScreenGrabber
{
public:
    // Shared by the test and the grabber, which the engine owns.
    class Counts
    {
    public:
        int of(const QRect& area) const;
        void add(const QRect& area);

    private:
        mutable std::mutex _lock;
        QList<QRect> _areas;
    };

    CountingGrabber(std::unique_ptr<ScreenGrabber> inner, std::shared_ptr<Counts> counts);

    void grab(const QRect& area, Frame& frame) override;

private:
    std::unique_ptr<ScreenGrabber> _inner;
    std::shared_ptr<Counts> _counts;
};
