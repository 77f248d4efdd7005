#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

// The chunks of a PNG file, in order, each length checked before anything is
// read by it and each checksum after: a picture is outside input, and a
// damaged one must stop the export with its reason. Every failure throws
// std::runtime_error with "cannot read {path}: {reason}".
class PngChunks
{
public:
    struct Chunk
    {
        char type[5] = {};
        quint32 length = 0;

        bool is(const char* name) const { return std::memcmp(type, name, 4) == 0; }
        // A reader must understand a critical chunk to show the picture.
        bool critical() const { return (type[0] & 0x20) == 0; }
    };
    struct Header
    {
        quint32 width = 0;
        quint32 height = 0;
        int bit_depth = 0;
        int colour_type = 0;
        int interlace = 0;
    };

    // Reads the signature; buffer is the block size of pass() and is
    // lent for the reader's life.
    PngChunks(QFile& file, const QString& path, std::vector<char>& buffer);

    [[noreturn]] void fail(const QString& reason) const;
    // The next chunk's length and name, checked against the file's size.
    Chunk next();
    // The data of a small chunk, whose length the caller has checked.
    QByteArray read(const Chunk& chunk);
    void skip(const Chunk& chunk);
    // Hands the chunk's data to sink(block, length, offset) in blocks, then
    // checks its checksum.
    template <typename Sink> void pass(const Chunk& chunk, Sink&& sink);
    // The first chunk, which must be a valid picture header.
    Header header();

private:
    void _check_crc(const Chunk& chunk);

    QFile& _file;
    QString _path;
    std::vector<char>& _buffer;
    uLong _crc = 0;
};

template <typename Sink> void PngChunks::pass(const Chunk& chunk, Sink&& sink)
{
    qint64 done = 0;
    while (done < qint64(chunk.length)) {
        const qint64 length = std::min<qint64>(qint64(_buffer.size()), qint64(chunk.length) - done);
        if (_file.read(_buffer.data(), length) != length)
            fail(QStringLiteral("the file ends within chunk %1").arg(QLatin1String(chunk.type)));
        _crc = crc32(_crc, reinterpret_cast<const Bytef*>(_buffer.data()), uInt(length));
        sink(_buffer.data(), length, done);
        done += length;
    }
    _check_crc(chunk);
}
