#pragma once

#include <QRect>
#include <QSize>

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

// The parts of a watched area that keep moving, such as a speaker's camera,
// a spinner or a clock's sweeping hand. The frame is cut into square cells;
// each check tells how many pixels of each cell changed since the picture
// before, and a cell that changed nearly all of the last few seconds is
// ignored, with the cells around it, until it has been still for a while.
// A slide change moves many cells once and then rests, so it never makes
// them moving. Fed with the feeder's time, as ChangeDetector is; no clock of
// its own.
//
// Not thread-safe: one feeder at a time.
class MovingCells
{
public:
    using Time = std::chrono::duration<double>;

    // Square cells, in the frame's pixels. A webinar's camera is some 160 to
    // 480 pixels wide and a clock a few dozen: at 32 each covers a handful of
    // cells, and what is ignored around it is less than a cell wide. A
    // 1920x1080 frame has 2,040 of them, little to keep beside its pixels.
    static constexpr int cell_side = 32;
    // A cell is moving when the checks that found it changed cover
    // moving_share of the last window: 2.55 s of change with hardly a rest.
    // A slide's transition (a crossfade, a wipe, a build's animation) lasts
    // a second or so, far under that, and never makes its cells moving; a
    // camera is found 2.6 s after the run starts. Not all of the window: a
    // camera's frames and the checks do not always meet (a camera of ten
    // frames a second, checked ten times a second, now and then has no new
    // frame for a check), and a recording's picture held on the screen is
    // checked again, unchanged.
    static constexpr Time window = Time(3.0);
    static constexpr double moving_share = 0.85;
    // A check covers the time since the picture before, 0.1 s while things
    // change. One that comes after a longer quiet (the X server reports no
    // change of a still screen, a pause ends) shows that the cell changed
    // once in it, not that it kept changing: it counts this much at most.
    // So the first change after a quiet plus a transition of 2 s are still
    // short of the share.
    static constexpr Time longest_interval = Time(0.5);
    // At least this many checks within the window found the cell changed:
    // longest_interval asks for 6 to make 2.55 s, and this keeps it so
    // whatever the figures become.
    static constexpr int least_checks = 6;
    // A moving cell counts again once it has been still this long: a speaker
    // who sits still a moment, or a camera that freezes for a network
    // hiccup, does not bring every next frame back as a change; and a part
    // of a slide that takes the camera's place counts again soon.
    static constexpr Time still_release = Time(2.0);
    // The cells around a moving one are ignored with it. A camera's picture
    // is seldom alive all over: its middle (a face) changes at every check,
    // its edges and background only now and then, and each of those would
    // count. What this costs is a cell's width of slide around the camera,
    // whose changes come with the rest of a slide's anyway.
    static constexpr int ring = 1;
    // When more than this share of the watched pixels would be ignored, none
    // is ignored: that is a video or a long transition over the slide, whose
    // changes are what the user watches for, not a camera beside it.
    static constexpr double most_of_area = 0.5;
    // Checks remembered. Feeders check at most ten times a second, so 64
    // hold twice the window; at a faster pace the history holds less than
    // the window, and a cell is found moving later or not at all, never
    // wrongly.
    static constexpr int remembered_checks = 64;

    // Cells over frames of frame_size. ignored are parts of the frame, in
    // its pixels, whose changes never count (the user's ignore areas): they
    // take no part in the share of the area that may be moving, nor in the
    // pixels ignored_pixels gives.
    explicit MovingCells(QSize frame_size, const std::vector<QRect>& ignored = {});

    QSize frame_size() const { return _size; }
    int columns() const { return _columns; }
    int rows() const { return _rows; }
    std::size_t cell_count() const { return _watched.size(); }
    // The pixels of cell index in the frame, the last column and row
    // narrower where the frame does not divide.
    QRect cell_rect(std::size_t index) const;

    // A check at time compared a picture with the one shown at since;
    // changed holds the changed pixels of each cell, row by row, as
    // FrameDifference::count_changed_pixels_per_cell gives them. A time
    // before the last check's (a spliced recording) forgets what was
    // learnt.
    void add_check(Time since, Time time, const std::vector<std::uint32_t>& changed);

    // Whether cell index changed nearly all of the last window, and has not
    // been still for still_release since.
    bool moving(std::size_t index) const { return _moving[index] != 0; }
    // Whether changes in cell index do not count now: it is moving or next
    // to one, and not too much of the area is.
    bool ignored(std::size_t index) const { return !_too_many && _ignored[index]; }
    // The watched pixels of the cells ignored now.
    std::uint64_t ignored_pixels() const { return _too_many ? 0 : _ignored_pixels; }
    // The changed pixels of changed (as add_check takes them) outside the
    // ignored cells.
    std::uint64_t counted(const std::vector<std::uint32_t>& changed) const;
    // The cells ignored now as rectangles of the frame's pixels, each run of
    // neighbours in a row of cells as one.
    std::vector<QRect> ignored_rects() const;

private:
    // Forgets what was learnt: every cell counts again.
    void _clear();
    // Whether the changes of cell index cover the share of the window
    // before time.
    bool _keeps_moving(std::size_t index, Time time) const;
    // The ignored cells from the moving ones.
    void _update_ignored();
    // The check that is age checks older than the newest.
    std::size_t _slot(int age) const;

    QSize _size;
    int _columns = 0;
    int _rows = 0;
    std::vector<std::uint32_t> _watched;
    std::uint64_t _watched_total = 0;

    // The remembered checks, in a ring: when each compared, and the time of
    // the picture it compared with.
    std::array<Time, remembered_checks> _times {};
    std::array<Time, remembered_checks> _since {};
    std::size_t _newest = 0;
    int _checks = 0;

    // Cell by cell: bit n set when the check n before the newest found it
    // changed; when it last changed; whether it is moving, and whether
    // ignored, before the share of the area is held against most_of_area.
    std::vector<std::uint64_t> _history;
    std::vector<Time> _last_change;
    std::vector<std::uint8_t> _moving;
    std::vector<std::uint8_t> _ignored;
    std::uint64_t _ignored_pixels = 0;
    std::size_t _ignored_count = 0;
    bool _too_many = false;
};
