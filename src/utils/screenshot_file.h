#pragma once

#include "platform/frame.h"

#include <QString>

#include <functional>

class QIODevice;

// Writes one screenshot as "{name}.png" in a folder, never replacing a file:
// a taken name gets the next free suffix, "_1", "_2", and so on, even when
// another process or thread takes it at the same moment. The PNG is written
// under a temporary name in the same folder and renamed into place, so a
// failed write leaves nothing behind.
class ScreenshotFile
{
public:
    // "screenshot_{timestamp}" saved as above. Returns the path of the new
    // file; throws std::runtime_error on failure.
    static QString save(const Frame& frame, const QString& folder, const QString& timestamp);
    // The same for any name, such as "talk_00-12-05".
    static QString save_named(const Frame& frame, const QString& folder, const QString& name);
    // Writes exactly path, replacing a regular file there, through a
    // temporary file in its folder; throws std::runtime_error on failure,
    // leaving any file that was there as it was. A file replaced keeps its
    // mode, and the new picture is on the disk before it takes the old one's
    // place; a new file gets the mode of any new file of the user. A path
    // that holds anything but a regular file (a device, a pipe, a folder) is
    // refused.
    static void save_as(const Frame& frame, const QString& path);

    // Writes the PNG into the open file; throws std::runtime_error on
    // failure.
    using PngWriting = std::function<void(QIODevice& file)>;
    // The same three for a picture that is written as it comes rather than
    // from a frame, such as one grabbed in strips.
    static QString save(const PngWriting& write_png, const QString& folder, const QString& timestamp);
    static QString save_named(const PngWriting& write_png, const QString& folder, const QString& name);
    static void save_as(const PngWriting& write_png, const QString& path);

    static QString file_name(const QString& timestamp, int suffix);
    static QString numbered_name(const QString& name, int suffix);
};
