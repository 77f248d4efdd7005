/*
 * Notes the area of each grab, then hands the grab to the inner grabber; a mutex lets the test
 * read while a loop's thread adds.
 */
#include "support/counting_grabber.h"

int CountingGrabber::Counts::of(const QRect& area) const
{
    std::lock_guard<std::mutex> lock(_lock);
    // Counts equal rectangles only, not overlapping ones.
    return int(_areas.count(area));
}

void CountingGrabber::Counts::add(const QRect& area)
{
    std::lock_guard<std::mutex> lock(_lock);
    _areas.append(area);
}

CountingGrabber::CountingGrabber(std::unique_ptr<ScreenGrabber> inner, std::shared_ptr<Counts> counts)
    : _inner(std::move(inner))
    , _counts(std::move(counts))
{
}

void CountingGrabber::grab(const QRect& area, Frame& frame)
{
    _counts->add(area);
    _inner->grab(area, frame);
}
