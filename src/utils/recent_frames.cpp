/*
 * Keeps a recency-ordered list of decoded pictures under a budget counted in pixel bytes. A hit in
 * find moves its entry to the front, keep inserts there and evicts from the back, and both adjust
 * _bytes with every entry added or dropped, under one lock. A picture already handed out outlives
 * its eviction through its shared_ptr.
 */
#include "utils/recent_frames.h"

#include <QFileInfo>

#include <utility>

std::shared_ptr<const Frame> RecentFrames::find(const QString& path)
{
    std::lock_guard<std::mutex> lock(_lock);
    for (auto kept = _kept.begin(); kept != _kept.end(); ++kept) {
        if (kept->path != path)
            continue;
        const QFileInfo file(path);
        // A file the user has removed or replaced since is read anew, or
        // found gone.
        if (!file.exists() || file.size() != kept->size || file.lastModified() != kept->modified) {
            _bytes -= kept->frame->pixels.size();
            _kept.erase(kept);
            return nullptr;
        }
        // Relinks the node without copying it, so the entry is now the front one.
        _kept.splice(_kept.begin(), _kept, kept);
        return _kept.front().frame;
    }
    return nullptr;
}

void RecentFrames::keep(const QString& path, std::shared_ptr<const Frame> frame)
{
    // A frame over the whole budget would empty the list below and still not fit.
    if (!frame || frame->pixels.size() > budget_bytes)
        return;
    const QFileInfo file(path);
    if (!file.exists())
        return;
    std::lock_guard<std::mutex> lock(_lock);
    // The path's older entry goes first, so its bytes are not counted twice.
    for (auto kept = _kept.begin(); kept != _kept.end(); ++kept) {
        if (kept->path == path) {
            _bytes -= kept->frame->pixels.size();
            _kept.erase(kept);
            break;
        }
    }
    // With 40 MiB held and a 10 MiB frame coming, entries go until at most 38 MiB remain.
    while (!_kept.empty() && _bytes + frame->pixels.size() > budget_bytes) {
        _bytes -= _kept.back().frame->pixels.size();
        _kept.pop_back();
    }
    // Counted before the move below leaves frame null.
    _bytes += frame->pixels.size();
    _kept.push_front({ path, file.size(), file.lastModified(), std::move(frame) });
}
