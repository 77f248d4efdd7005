#pragma once

#include "platform/frame.h"

#include <QString>

// Writes one screenshot as "screenshot_{timestamp}.png" in a folder, never
// replacing a file: a taken name gets the next free suffix, "_1", "_2", and
// so on. The PNG is written under a temporary name in the same folder and
// renamed into place, so a failed write leaves nothing behind.
class ScreenshotFile
{
public:
    // Returns the path of the new file; throws std::runtime_error on failure.
    static QString save(const Frame& frame, const QString& folder, const QString& timestamp);
    // Writes exactly path, replacing a file there, through a temporary file
    // in its folder; throws std::runtime_error on failure, leaving any file
    // that was there as it was.
    static void save_as(const Frame& frame, const QString& path);

    static QString file_name(const QString& timestamp, int suffix);
};
