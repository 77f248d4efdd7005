#pragma once

#include <cstdint>
#include <vector>

// Pixels of one grab, in the grabber's native layout: four bytes a pixel in
// the order blue, green, red, padding. Kept as it comes so that comparing two
// frames needs no conversion.
struct Frame
{
    int width = 0;
    int height = 0;
    int bytes_per_line = 0;
    std::vector<std::uint8_t> pixels;

    bool empty() const { return width <= 0 || height <= 0; }
    const std::uint8_t* row(int y) const { return pixels.data() + std::size_t(y) * std::size_t(bytes_per_line); }
};
