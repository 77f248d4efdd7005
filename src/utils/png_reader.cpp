/*
 * Loads the whole file into memory and lets libpng's simplified API decode it to BGRA, whatever
 * colour type and depth it was stored in.
 */
#include "utils/png_reader.h"

#include <QByteArray>
#include <QFile>

#include <png.h>

std::optional<Frame> PngReader::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.constData(), std::size_t(bytes.size())))
        return std::nullopt;
    image.format = PNG_FORMAT_BGRA;
    Frame frame;
    frame.width = int(image.width);
    frame.height = int(image.height);
    frame.bytes_per_line = int(PNG_IMAGE_ROW_STRIDE(image));
    frame.pixels.resize(PNG_IMAGE_SIZE(image));
    // A stride of 0 means tightly packed rows, which agrees with bytes_per_line; no background is
    // needed as the format keeps alpha.
    if (!png_image_finish_read(&image, nullptr, frame.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return frame;
}
