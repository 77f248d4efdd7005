#include "utils/moving_cells.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

MovingCells::MovingCells(QSize frame_size, const std::vector<QRect>& ignored)
    : _size(frame_size.expandedTo(QSize(0, 0)))
    , _columns((_size.width() + cell_side - 1) / cell_side)
    , _rows((_size.height() + cell_side - 1) / cell_side)
{
    const std::size_t cells = std::size_t(_columns) * std::size_t(_rows);
    _watched.resize(cells);
    for (std::size_t index = 0; index < cells; ++index) {
        const QRect cell = cell_rect(index);
        _watched[index] = std::uint32_t(cell.width()) * std::uint32_t(cell.height());
    }
    // Row by row, the ignored spans merged, so that overlapping areas are
    // taken off once.
    std::vector<std::pair<int, int>> spans;
    for (int y = 0; y < _size.height() && !ignored.empty(); ++y) {
        spans.clear();
        for (const QRect& rect : ignored) {
            const int left = std::max(rect.left(), 0);
            const int right = std::min(rect.right() + 1, _size.width());
            if (y >= rect.top() && y <= rect.bottom() && right > left)
                spans.emplace_back(left, right);
        }
        std::sort(spans.begin(), spans.end());
        std::uint32_t* row_watched = _watched.data() + std::size_t(y / cell_side) * std::size_t(_columns);
        int reached = 0;
        for (const auto& [left, right] : spans) {
            const int from = std::max(left, reached);
            for (int column = from / cell_side; from < right && column * cell_side < right; ++column)
                row_watched[column]
                    -= std::uint32_t(std::min(right, (column + 1) * cell_side) - std::max(from, column * cell_side));
            reached = std::max(reached, right);
        }
    }
    for (const std::uint32_t pixels : _watched)
        _watched_total += pixels;
    _history.assign(cells, 0);
    _last_change.assign(cells, Time(0.0));
    _moving.assign(cells, 0);
    _ignored.assign(cells, 0);
}

QRect MovingCells::cell_rect(std::size_t index) const
{
    const int x = int(index % std::size_t(_columns)) * cell_side;
    const int y = int(index / std::size_t(_columns)) * cell_side;
    return QRect(x, y, std::min(cell_side, _size.width() - x), std::min(cell_side, _size.height() - y));
}

std::size_t MovingCells::_slot(int age) const
{
    return (_newest + std::size_t(remembered_checks) - std::size_t(age)) % std::size_t(remembered_checks);
}

void MovingCells::_clear()
{
    _newest = 0;
    _checks = 0;
    std::fill(_history.begin(), _history.end(), 0);
    std::fill(_last_change.begin(), _last_change.end(), Time(0.0));
    std::fill(_moving.begin(), _moving.end(), 0);
    std::fill(_ignored.begin(), _ignored.end(), 0);
    _ignored_pixels = 0;
    _ignored_count = 0;
    _too_many = false;
}

void MovingCells::add_check(Time since, Time time, const std::vector<std::uint32_t>& changed)
{
    if (changed.size() != _watched.size())
        throw std::invalid_argument("changes counted over another grid of cells");
    if (_checks > 0 && time < _times[_newest])
        _clear();
    _newest = (_newest + 1) % std::size_t(remembered_checks);
    _times[_newest] = time;
    _since[_newest] = std::min(since, time);
    _checks = std::min(_checks + 1, remembered_checks);
    bool turned = false;
    for (std::size_t index = 0; index < _watched.size(); ++index) {
        const bool moved = changed[index] > 0;
        _history[index] = _history[index] << 1 | std::uint64_t(moved);
        if (moved) {
            _last_change[index] = time;
            // A cell still now was not moving a check ago, and the window
            // has only lost time since: only a changed one can begin.
            if (!_moving[index] && _keeps_moving(index, time)) {
                _moving[index] = 1;
                turned = true;
            }
        } else if (_moving[index] && time - _last_change[index] >= still_release) {
            _moving[index] = 0;
            turned = true;
        }
    }
    if (turned)
        _update_ignored();
}

void MovingCells::_update_ignored()
{
    std::fill(_ignored.begin(), _ignored.end(), 0);
    for (int row = 0; row < _rows; ++row)
        for (int column = 0; column < _columns; ++column) {
            if (!_moving[std::size_t(row) * std::size_t(_columns) + std::size_t(column)])
                continue;
            for (int y = std::max(row - ring, 0); y <= std::min(row + ring, _rows - 1); ++y)
                for (int x = std::max(column - ring, 0); x <= std::min(column + ring, _columns - 1); ++x)
                    _ignored[std::size_t(y) * std::size_t(_columns) + std::size_t(x)] = 1;
        }
    _ignored_pixels = 0;
    _ignored_count = 0;
    for (std::size_t index = 0; index < _ignored.size(); ++index)
        if (_ignored[index]) {
            _ignored_pixels += _watched[index];
            ++_ignored_count;
        }
    _too_many = double(_ignored_pixels) > most_of_area * double(_watched_total);
}

bool MovingCells::_keeps_moving(std::size_t index, Time time) const
{
    std::uint64_t changes = _history[index];
    // Most cells that change do so once, with a slide: a count of the bits
    // turns them away before any time is summed.
    if (__builtin_popcountll(changes) < least_checks)
        return false;
    const Time from = time - window;
    Time changing(0.0);
    int checks = 0;
    while (changes != 0) {
        const std::size_t slot = _slot(__builtin_ctzll(changes));
        changes &= changes - 1;
        if (_times[slot] <= from)
            break;
        changing += std::min(longest_interval, _times[slot] - std::max(_since[slot], from));
        ++checks;
    }
    return checks >= least_checks && changing >= window * moving_share;
}

std::uint64_t MovingCells::counted(const std::vector<std::uint32_t>& changed) const
{
    std::uint64_t total = 0;
    const bool all = _too_many || _ignored_count == 0;
    for (std::size_t index = 0; index < changed.size() && index < _ignored.size(); ++index)
        if (all || !_ignored[index])
            total += changed[index];
    return total;
}

std::vector<QRect> MovingCells::ignored_rects() const
{
    std::vector<QRect> rects;
    if (_too_many || _ignored_count == 0)
        return rects;
    for (int row = 0; row < _rows; ++row) {
        for (int column = 0; column < _columns;) {
            const std::size_t first = std::size_t(row) * std::size_t(_columns) + std::size_t(column);
            if (!_ignored[first]) {
                ++column;
                continue;
            }
            int end = column + 1;
            while (end < _columns && _ignored[first + std::size_t(end - column)])
                ++end;
            const QRect left = cell_rect(first);
            const QRect right = cell_rect(first + std::size_t(end - column - 1));
            rects.push_back(left.united(right));
            column = end;
        }
    }
    return rects;
}
