#pragma once

#include "platform/frame.h"
#include "platform/frame_rows.h"

#include <memory>

class QIODevice;

// Encodes a frame as an 8-bit RGB PNG without alpha, at the frame's size.
// Large frames are cut into bands of rows that the processor's cores filter
// and deflate side by side; their streams join into one ordinary PNG.
class PngWriter
{
public:
    struct Settings
    {
        // Chosen by measurement (bench/bench_png_encoder.cpp) on a desktop,
        // a photo and gradients from 1143 x 775 to 7680 x 2160: zlib level 1
        // after libpng's per-row choice of filter gives files within 1 to 6 %
        // of libpng at level 2 with its filters, which is what scrot writes,
        // and 11 % smaller for photos, whose bands switch to zlib's RLE
        // strategy by themselves. Level 1 without filters, which suits
        // desktops alone, gave photos and gradients files 1.7 to 4.7 times
        // that size.
        int compression_level = 1;
        bool row_filters = true;
        // zlib's strategy: -1 keeps zlib's default.
        int strategy = -1;
        // Threads that encode: 0 for one a core. With 1 the calling thread
        // does all.
        int threads = 0;
        // Rows in a band: 0 lets the writer choose from the frame's size.
        int band_rows = 0;
    };

    // Writes the PNG to device, which must be open for writing. Throws
    // std::runtime_error with the encoder's or the device's reason. Safe to
    // call from several threads at once.
    static void write(const Frame& frame, QIODevice& device, const Settings& settings);
    static void write(const Frame& frame, QIODevice& device) { write(frame, device, Settings()); }

    // A picture written as its rows come, in strips of any height from the
    // top down, for rows that are never all in memory at once: each strip
    // is packed and written before add_rows() returns, and then no longer
    // read. Throws as write() does, with nothing left to finish after a
    // failure.
    PngWriter(QIODevice& device, int width, int height, const Settings& settings);
    PngWriter(QIODevice& device, int width, int height);
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // rows must be the picture's next ones, of its width.
    void add_rows(const FrameRows& rows);
    // Ends the file; throws when rows are missing.
    void finish();

private:
    struct State;
    std::unique_ptr<State> _state;
};
