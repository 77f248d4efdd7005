#pragma once

#include <QRect>

#include <memory>
#include <vector>

class RepeatFilter;

// What a monitoring loop does beyond saving the first frame after a change.
// Each is off by default, and the loop then behaves as it always has.
struct MonitorOptions
{
    // Seconds the monitor area must stay still after a change before the
    // screenshot is taken; 0 takes it at once.
    double still_time = 0.0;
    // Save the picture on screen at the start too, not only keep it as the
    // reference.
    bool save_first_picture = false;
    // The screenshots saved so far in this run; a repeat of one is not
    // written. None keeps every screenshot.
    std::shared_ptr<RepeatFilter> repeats;
    // Parts of the screen where changes never count, in the units of the
    // area texts; what lies outside the monitor area has no effect.
    std::vector<QRect> ignore_areas;
    // Parts of the monitor area that keep moving (a camera, a spinner) do
    // not count until they have been still a while.
    bool ignore_moving = false;
};
