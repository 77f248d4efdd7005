/*
 * Walks a PNG by the file's current position, so the order of calls matters: the constructor
 * consumes the signature, header() the first chunk, and each later next() must be followed by one
 * read(), skip() or pass() of the chunk it returned. next() starts the running CRC over the name,
 * pass() extends it over the data, and _check_crc() compares it with the stored one, which leaves
 * the file at the next chunk. A check that does not hold ends in fail(), which throws.
 */
#include "utils/png_chunks.h"

#include <stdexcept>

PngChunks::PngChunks(QFile& file, const QString& path, std::vector<char>& buffer)
    : _file(file)
    , _path(path)
    , _buffer(buffer)
{
    static const char signature[8] = { '\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n' };
    char start[8];
    if (_file.read(start, 8) != 8 || std::memcmp(start, signature, 8) != 0)
        fail(QStringLiteral("it is not a PNG picture"));
}

void PngChunks::fail(const QString& reason) const
{
    throw std::runtime_error(QStringLiteral("cannot read %1: %2").arg(_path, reason).toStdString());
}

PngChunks::Chunk PngChunks::next()
{
    unsigned char head[8];
    if (_file.read(reinterpret_cast<char*>(head), 8) != 8)
        fail(QStringLiteral("the file ends before the picture does"));
    Chunk chunk;
    // Big-endian: bytes 0, 0, 1, 0 give 256. Each byte is widened first, since shifting one of 128
    // or more by 24 would overflow an int.
    chunk.length = quint32(head[0]) << 24 | quint32(head[1]) << 16 | quint32(head[2]) << 8 | quint32(head[3]);
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = head[4 + i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            fail(QStringLiteral("the file is damaged: a chunk has no valid name"));
        chunk.type[i] = char(c);
    }
    if (chunk.length > 0x7fffffffu)
        fail(QStringLiteral("the file is damaged: chunk %1 claims %2 bytes")
                 .arg(QLatin1String(chunk.type))
                 .arg(chunk.length));
    // Counted in 64 bits, so adding the four checksum bytes cannot wrap: a length of 13 needs 17
    // bytes left. This bounds what read() allocates by the file's size.
    const qint64 left = _file.size() - _file.pos();
    if (qint64(chunk.length) + 4 > left)
        fail(QStringLiteral("the file ends within chunk %1").arg(QLatin1String(chunk.type)));
    _crc = crc32(0, head + 4, 4);
    return chunk;
}

QByteArray PngChunks::read(const Chunk& chunk)
{
    QByteArray data(qsizetype(chunk.length), Qt::Uninitialized);
    // An empty chunk never reaches the lambda, but its checksum is still compared.
    pass(chunk, [&data](const char* block, qint64 length, qint64 at) { std::memcpy(data.data() + at, block, length); });
    return data;
}

void PngChunks::skip(const Chunk& chunk)
{
    // The data are read rather than seeked over, because the checksum needs them.
    pass(chunk, [](const char*, qint64, qint64) {});
}

void PngChunks::_check_crc(const Chunk& chunk)
{
    unsigned char stored[4];
    if (_file.read(reinterpret_cast<char*>(stored), 4) != 4)
        fail(QStringLiteral("the file ends within chunk %1").arg(QLatin1String(chunk.type)));
    const quint32 expected
        = quint32(stored[0]) << 24 | quint32(stored[1]) << 16 | quint32(stored[2]) << 8 | quint32(stored[3]);
    if (expected != quint32(_crc))
        fail(QStringLiteral("the file is damaged: chunk %1 fails its checksum").arg(QLatin1String(chunk.type)));
}

PngChunks::Header PngChunks::header()
{
    const Chunk chunk = next();
    if (!chunk.is("IHDR") || chunk.length != 13)
        fail(QStringLiteral("the file is damaged: it does not begin with a picture header"));
    const QByteArray data = read(chunk);
    const auto byte = [&data](int i) { return quint32(static_cast<unsigned char>(data[i])); };
    Header header;
    header.width = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    header.height = byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7);
    header.bit_depth = int(byte(8));
    header.colour_type = int(byte(9));
    header.interlace = int(byte(12));
    if (header.width == 0 || header.height == 0 || header.width > 0x7fffffffu || header.height > 0x7fffffffu)
        fail(QStringLiteral("the file is damaged: it claims %1 x %2 pixels").arg(header.width).arg(header.height));
    const int depth = header.bit_depth;
    bool valid = false;
    // Grey (0) allows every depth, palette indices (3) stop at 8 bits, and RGB (2) or the kinds
    // with alpha (4, 6) take 8 or 16.
    switch (header.colour_type) {
    case 0:
        valid = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        break;
    case 3:
        valid = depth == 1 || depth == 2 || depth == 4 || depth == 8;
        break;
    case 2:
    case 4:
    case 6:
        valid = depth == 8 || depth == 16;
        break;
    }
    // Bytes 10 and 11 are the compression and filter methods, for which PNG defines only 0.
    if (!valid || byte(10) != 0 || byte(11) != 0 || header.interlace > 1)
        fail(QStringLiteral("the file is damaged: its header names no valid kind of picture"));
    return header;
}
