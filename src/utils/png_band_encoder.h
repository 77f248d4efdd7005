#pragma once

#include "platform/frame_rows.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Turns a band of a frame's rows into one IDAT chunk of a PNG: each row
// converted to RGB, given the row filter that a cheap estimate picks, and
// deflated. Bands deflated by separate encoders join into one zlib stream,
// which is what lets the rows of one picture be packed on several cores.
// The buffers and zlib's state are kept from one band to the next.
class PngBandEncoder
{
public:
    enum class Start {
        // The first band: the zlib stream's header leads the chunk.
        stream,
        // A band after one deflated by another encoder: a fresh deflate
        // stream, whose data follow the previous band's.
        band,
        // The band after this encoder's own previous one: the window of
        // earlier rows still serves.
        continuation,
    };
    enum class End {
        // Whatever deflate has produced so far; the rest follows with the
        // next band of the same encoder.
        open,
        // Flushed to a byte boundary, so that another encoder's data can
        // follow.
        joinable,
        // The stream's last block.
        last,
    };

    // Throws std::runtime_error when zlib cannot start.
    PngBandEncoder(int compression_level, int strategy);
    ~PngBandEncoder();
    PngBandEncoder(const PngBandEncoder&) = delete;
    PngBandEncoder& operator=(const PngBandEncoder&) = delete;

    int compression_level() const { return _compression_level; }
    int strategy() const { return _strategy; }

    // Encodes row_count of rows from first_row on. above is the picture's
    // row before first_row, which the filters predict the first from, or
    // null at the picture's top; a continuation has it already. Throws
    // std::runtime_error, or std::bad_alloc, on failure.
    void encode(const FrameRows& rows, int first_row, int row_count, const std::uint8_t* above, bool row_filters,
        Start start, End end);

    // The chunk: four bytes left for its length, the type, the band's data
    // and room for four more bytes after the data.
    std::uint8_t* chunk() { return _chunk.data(); }
    std::size_t data_size() const { return _data_size; }
    // CRC-32 of the chunk's type and data.
    std::uint32_t crc() const { return _crc; }
    // Adler-32 of the band's filtered rows, counted from 1, and their length.
    std::uint32_t adler() const { return _adler; }
    std::size_t raw_size() const { return _raw_size; }

private:
    void _start(Start start);
    void _deflate(const std::uint8_t* data, std::size_t size, int flush);
    void _reserve_output(std::size_t more);
    void _use_strategy(int strategy);

    struct Stream;
    std::unique_ptr<Stream> _stream;
    int _compression_level;
    int _strategy;
    int _current_strategy;
    // Rows in RGB order, each with zero bytes before it for the filters'
    // left neighbour of the first pixel, and room after it for vector
    // stores that spill.
    std::vector<std::uint8_t> _previous;
    std::vector<std::uint8_t> _current;
    // One filtered row for each of the five PNG filters, led by the
    // filter's type byte.
    std::vector<std::uint8_t> _filtered;
    std::size_t _row_stride = 0;
    std::vector<std::uint8_t> _chunk;
    std::size_t _data_size = 0;
    std::uint32_t _crc = 0;
    std::uint32_t _adler = 1;
    std::size_t _raw_size = 0;
};
