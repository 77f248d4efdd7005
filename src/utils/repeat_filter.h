#pragma once

#include "platform/frame.h"
#include "utils/recent_frames.h"

#include <QRect>
#include <QString>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Remembers the screenshots saved in one run of automatic capture, so that a
// slide shown again is not saved twice. Only a small signature of each is kept,
// in memory, for the latest max_kept; the full frames are compared, against
// the saved file (or a copy of it kept in RecentFrames), only when the
// signatures are close. Thread-safe: after a
// restart the loop before may still finish a screenshot beside the new one.
class RepeatFilter
{
public:
    // A frame repeats a saved one when at most this share of its pixels
    // differ by more than the change rule's tolerance: no more than the
    // noise of a still screen. A page that adds a caption to the one before
    // changes more.
    static constexpr double max_differing_share = 0.001;
    // Signatures kept: a ten-hour run would otherwise hold one for every
    // screenshot, 4 KiB each.
    static constexpr int max_kept = 2000;
    // Cells of the signature across and down, at most.
    static constexpr int signature_side = 32;

    // How far a channel may be off before a pixel differs: the change
    // rule's for the screen, which shows a page again to the bit. A lossy
    // recording shows it again only near the same: its encoder leaves the
    // edges of text off by more than that.
    static constexpr int screen_tolerance = 5;
    static constexpr int recording_tolerance = 12;

    explicit RepeatFilter(int channel_tolerance = screen_tolerance);

    // The mean grey of each cell of a grid laid over the frame.
    struct Signature
    {
        int width = 0;
        int height = 0;
        int columns = 0;
        int rows = 0;
        std::vector<float> cells;
    };

    // Parts of a frame that never count (a camera in the slide) are given
    // as ignored, in its pixels: they take no part in a signature or a match.
    static Signature signature_of(const Frame& frame, const std::vector<QRect>& ignored = {});
    // False only when the frames cannot be a repeat: two frames that pass
    // frames_match with the same tolerance always give close signatures.
    static bool close(const Signature& a, const Signature& b, int channel_tolerance = screen_tolerance);
    // Whether at most max_differing_share of the pixels differ; frames of
    // other sizes never match.
    static bool frames_match(const Frame& a, const Frame& b, const std::vector<QRect>& ignored = {},
        int channel_tolerance = screen_tolerance);
    // The PNG file as a frame; none when it cannot be read.
    static std::optional<Frame> read_file(const QString& path);

    // The saved file that frame repeats, if any; signature is frame's. On
    // the screen the file saved last is not looked at: the frame was found
    // changed against it, and a small change there (a caption added to a
    // page) is a new picture, not a repeat. A recording's encoder goes on
    // sharpening a page after a transition, a change that its tolerance
    // sees through, so there the last is looked at too.
    std::optional<QString> find_repeat(
        const Frame& frame, const Signature& signature, const std::vector<QRect>& ignored = {}) const;
    // A screenshot saved at path, whose frame had this signature.
    void add(Signature signature, const QString& path);
    // The same, with the picture as it was saved, kept to compare with
    // rather than reading the file back.
    void add(Signature signature, const QString& path, std::shared_ptr<const Frame> picture);
    int size() const;

private:
    struct Saved
    {
        Signature signature;
        QString path;
    };

    const int _channel_tolerance;
    mutable std::mutex _lock;
    // Oldest first.
    std::deque<Saved> _saved;
    mutable RecentFrames _recent;
};
