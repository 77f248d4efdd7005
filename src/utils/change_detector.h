#pragma once

#include "platform/frame.h"
#include "utils/moving_cells.h"
#include "utils/repeat_filter.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// The rules that decide which pictures of a watched area are worth saving:
// the reference picture, the threshold, the wait until the area is still,
// the first picture and the filter of repeats. It is fed frames with the time
// they show, from whatever clock its feeder has (the screen's steady clock, a
// recording's timestamps), and has no clock, thread or file of its own; what
// a run holds, such as a picture waiting to be still, lives here and outlasts
// the loop that feeds it.
//
// Not thread-safe: one feeder at a time.
class ChangeDetector
{
public:
    // Seconds on the feeder's clock.
    using Time = std::chrono::duration<double>;

    // A check that finds more than this share of the area changed, in
    // percent, ends the stillness a waiting screenshot needs; a picture
    // that differs from a saved one by no more is a repeat of it.
    static constexpr double still_noise_floor = 0.1;
    // A change that never settles is saved after this many still times.
    static constexpr int longest_still_wait = 10;
    // A picture still this long while its screenshot waits is kept: a page
    // shown briefly between two transitions is finished by then, and is
    // saved when the next change cuts the wait short. Longer than the steps
    // of a quick build, whose pictures are not finished.
    static constexpr double short_still = 0.4;

    struct Settings
    {
        // 0.0 to 1.0: a change counts when more than (1 - sensitivity) of
        // the pixels differ.
        double sensitivity = 0.5;
        // Seconds the area must stay still after a change before its
        // screenshot is due; 0 makes it due at once.
        double still_time = 0.0;
        // The first picture is saved too, not only kept as the reference.
        bool save_first_picture = false;
        // The pictures saved so far; none keeps every screenshot. Shared, as
        // a run that restarts for a new sensitivity goes on with the same.
        std::shared_ptr<RepeatFilter> repeats;
        // Parts of the watched area where changes never count (a camera, a
        // clock), from its top-left corner, in the units of area_size: the
        // area's size as given, which frames of finer pixels are scaled from.
        std::vector<QRect> ignore_areas;
        QSize area_size;
        // Parts of the area that changed nearly all of the last seconds (a
        // camera, a spinner) do not count until they have been still a
        // while; see MovingCells. Learnt from the times fed, so only feed
        // takes them in.
        bool ignore_moving = false;
        // A change of this share of the pixels or less, in percent, never
        // counts, whatever the sensitivity. The screen shows a still picture
        // to the bit; a lossy recording's encoder leaves a few of its pixels
        // flickering from frame to frame, which a sensitivity of 100 would
        // otherwise take for a new slide each time.
        double least_change = 0.0;
    };

    enum class Action {
        none,
        // A screenshot is due now, of the picture fed last.
        screenshot,
        // A change was seen; its screenshot waits until the area is still.
        pending,
        // The screenshot still waits, and the area has been still for
        // short_still: the picture now is to be kept, in case the wait is
        // cut short.
        keep,
        // A change began before the wait was over: the kept picture is due
        // now, and the screenshot of the new change waits in turn.
        screenshot_kept,
    };

    struct Decision
    {
        Action action = Action::none;
        // The share of pixels that differ from the picture before, in
        // percent; none when the picture became the first reference.
        std::optional<double> change;
        // The threshold the change was held against, in percent.
        double threshold = 0.0;
        // Why the pictures could not be compared (a change of 0 is assumed).
        QString problem;
        // Whether the change is over the threshold.
        bool detected() const { return change && *change > threshold; }
    };

    ChangeDetector();
    explicit ChangeDetector(Settings settings);

    void set_sensitivity(double fraction);
    double sensitivity() const { return _settings.sensitivity; }
    // In percent of the pixels: what the sensitivity asks for, and never
    // less than the least change.
    double threshold() const;
    const Settings& settings() const { return _settings; }

    // Takes frame as the newest picture and decides. frame is given the
    // buffer of the reference it replaces, so that the feeder's next grab
    // reuses it.
    Decision feed(Frame& frame, Time time);
    // Only the comparison: frame becomes the reference; the change against
    // the one before in percent, none without one. Sets problem when the
    // frames cannot be compared.
    std::optional<double> compare(Frame& frame, QString* problem = nullptr);

    // The next picture is taken as a new reference, not compared; a
    // screenshot waiting to be still goes on waiting.
    void reset_reference();
    bool has_reference() const { return _has_reference; }
    // The picture fed last, as it was fed: the one a screenshot decision is
    // about.
    const Frame& latest() const { return _reference; }

    bool pending() const { return _still_wait.has_value(); }
    // When the waiting screenshot, or the picture to keep, is due if
    // nothing moves any more: the feeder should look by then, even when no
    // change is reported.
    std::optional<Time> still_due() const;
    // The run ends: true when a screenshot was waiting, which is then due
    // now (of the latest picture); it no longer waits.
    bool flush();

    // The earlier saved picture that picture repeats, if any, as the
    // filter of repeats finds it (the last saved is looked at only where a
    // change against it can be noise: see RepeatFilter). The ignored areas, and the
    // parts ignored as moving now, count in neither, when picture is of the
    // watched area.
    std::optional<QString> repeat_of(const Frame& picture) const;
    // A picture was saved at path.
    void saved(const Frame& picture, const QString& path);
    // The same, for a picture the caller keeps no more: kept as it is,
    // rather than copied.
    void saved(std::shared_ptr<const Frame> picture, const QString& path);

    // Takes over what learner has learnt of the parts that keep moving, as
    // if its checks had come before any of this detector's: a recording is
    // read ahead to learn them, then from its start, so that a camera there
    // from the first frame holds no slide back.
    void learn_moving_from(const ChangeDetector& learner);

private:
    struct StillWait
    {
        Time started;
        Time last_motion;
        // Whether the picture of this still stretch was kept.
        bool kept = false;
    };

    // compare; given a time, the parts that keep moving learn from it too.
    std::optional<double> _compare(Frame& frame, std::optional<Time> time, QString* problem);
    // Lays frame's pixels over the ignored areas of the reference, which
    // frame replaces next, so that they never differ and frame stays as it
    // was fed; returns the pixels that still count.
    std::uint64_t _mask_ignored(Frame& frame);
    // The changed pixels of frame against the reference outside the parts
    // that keep moving, which it learns from at time, and takes off pixels.
    std::uint64_t _count_outside_moving(const Frame& frame, std::optional<Time> time, std::uint64_t& pixels);
    std::vector<QRect> _ignored_in(const Frame& picture) const;

    Settings _settings;
    Frame _reference;
    // The ignored areas in the pixels of frames of _mapped_size, and how
    // many pixels they cover together.
    QSize _mapped_size;
    std::vector<QRect> _ignored_pixels;
    std::uint64_t _ignored_count = 0;
    bool _has_reference = false;
    // When the reference was fed; none when compare took it.
    std::optional<Time> _reference_time;
    // With ignore_moving, over frames of the size compared last, and the
    // changes of its cells in the last comparison.
    std::optional<MovingCells> _moving;
    std::vector<std::uint32_t> _cell_changes;
    bool _first_picture_owed;
    std::optional<StillWait> _still_wait;
    // The signature repeat_of made, for saved to keep: a pass over a large
    // picture is not made twice.
    mutable std::optional<RepeatFilter::Signature> _last_signature;
};
