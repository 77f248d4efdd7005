#pragma once

#include "platform/frame.h"

#include <QString>

#include <optional>

// Reads a PNG back into the grabber's layout (blue, green, red, padding), so
// that a saved screenshot compares with a grabbed frame as is.
class PngReader
{
public:
    // Nothing when the file cannot be read or is no PNG.
    static std::optional<Frame> read(const QString& path);
};
