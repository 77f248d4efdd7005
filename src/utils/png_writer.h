#pragma once

#include "platform/frame.h"

class QIODevice;

// Encodes a frame as an 8-bit RGB PNG without alpha, at the frame's size.
class PngWriter
{
public:
    struct Settings
    {
        // Chosen by measurement on a 1143 x 775 desktop screenshot with text
        // (bench/bench_capture.cpp): zlib level 1 without row filters encodes
        // in about a quarter of the time of libpng's defaults and still gives
        // the smaller file, since filters only blur the long runs of equal
        // pixels that desktops have. zlib's RLE and Huffman-only strategies
        // were slower here and gave files three to five times larger.
        int compression_level = 1;
        bool row_filters = false;
        // zlib's strategy: -1 keeps zlib's default.
        int strategy = -1;
    };

    // Writes the PNG to device, which must be open for writing. Throws
    // std::runtime_error with the encoder's or the device's reason.
    static void write(const Frame& frame, QIODevice& device, const Settings& settings);
    static void write(const Frame& frame, QIODevice& device) { write(frame, device, Settings()); }
};
