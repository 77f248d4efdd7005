#pragma once

#include "platform/frame.h"

#include <QList>
#include <QRect>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

// Stands in for the screen: each grab is recorded with its area and time,
// and answered by a behaviour the test can change while the loop runs.
struct ScreenScript
{
    using Behaviour = std::function<void(const QRect& area, int call, Frame& frame)>;

    struct Grab
    {
        QRect area;
        std::chrono::steady_clock::time_point time;
    };

    // A frame of one grey value, as a grab of a plain screen gives it.
    static Frame solid_frame(int width, int height, std::uint8_t value)
    {
        Frame frame;
        frame.width = width;
        frame.height = height;
        frame.bytes_per_line = width * 4;
        frame.pixels.assign(std::size_t(frame.bytes_per_line) * std::size_t(height), value);
        return frame;
    }

    void set_behaviour(Behaviour new_behaviour)
    {
        std::lock_guard<std::mutex> guard(lock);
        behaviour = std::move(new_behaviour);
    }
    QList<Grab> grabs_of(const QRect& area) const
    {
        std::lock_guard<std::mutex> guard(lock);
        QList<Grab> result;
        for (const Grab& grab : grabs)
            if (grab.area == area)
                result.append(grab);
        return result;
    }

    mutable std::mutex lock;
    Behaviour behaviour;
    QList<Grab> grabs;
    std::atomic<int> inside { 0 };
    std::atomic<bool> overlapped { false };
    std::chrono::milliseconds grab_time { 0 };
};
