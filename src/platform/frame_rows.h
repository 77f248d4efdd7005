#pragma once

#include "platform/frame.h"

#include <cstddef>
#include <cstdint>

// Some rows of a picture in a frame's layout, held by someone else: a strip
// of a grab as it sits in the grabber's buffer, or a whole frame.
struct FrameRows
{
    const std::uint8_t* data = nullptr;
    int width = 0;
    int row_count = 0;
    int bytes_per_line = 0;
    // Where these rows lie in the whole picture, and its height.
    int first_row = 0;
    int picture_height = 0;

    static FrameRows of(const Frame& frame)
    {
        return { frame.pixels.data(), frame.width, frame.height, frame.bytes_per_line, 0, frame.height };
    }

    const std::uint8_t* row(int y) const { return data + std::size_t(y) * std::size_t(bytes_per_line); }
};
