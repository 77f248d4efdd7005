#pragma once

#include "platform/frame.h"

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

// The saved pictures looked at last, kept decoded: the filter of repeats
// compares a new picture with a saved file each time their signatures are
// close, and a recording's pages of one layout come close again and again.
// Reading a file back costs a decode of the whole PNG; a kept copy serves
// until its file changes on disk. Thread-safe.
class RecentFrames
{
public:
    // Enough for a dozen 1280x720 pages, or two 1920x1080 screens; at 4K a
    // single screen, and larger pictures are not kept at all.
    static constexpr std::size_t budget_bytes = std::size_t(48) << 20;

    // The picture of the file at path, when it is kept and the file is as
    // it was when it was kept; none otherwise.
    std::shared_ptr<const Frame> find(const QString& path);
    // frame is the picture of the file at path, as it is now on disk. The
    // least recently used give way to it.
    void keep(const QString& path, std::shared_ptr<const Frame> frame);

private:
    struct Kept
    {
        QString path;
        qint64 size = 0;
        QDateTime modified;
        std::shared_ptr<const Frame> frame;
    };

    std::mutex _lock;
    // The latest used first.
    std::list<Kept> _kept;
    std::size_t _bytes = 0;
};
