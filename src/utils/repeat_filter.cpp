#include "utils/repeat_filter.h"

#include "utils/frame_difference.h"
#include "utils/png_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// frame with the ignored parts filled from source, or blanked without one.
Frame masked(const Frame& frame, const std::vector<QRect>& ignored, const Frame* source = nullptr)
{
    Frame copy = frame;
    const QRect whole(0, 0, frame.width, frame.height);
    for (const QRect& rect : ignored) {
        const QRect part = rect & whole;
        if (part.isEmpty())
            continue;
        const std::size_t offset = std::size_t(part.left()) * 4;
        const std::size_t length = std::size_t(part.width()) * 4;
        for (int y = part.top(); y <= part.bottom(); ++y) {
            std::uint8_t* row = copy.pixels.data() + std::size_t(y) * std::size_t(copy.bytes_per_line) + offset;
            if (source)
                std::memcpy(row, source->row(y) + offset, length);
            else
                std::memset(row, 0, length);
        }
    }
    return copy;
}

// Pixels of a and b that differ by more than tolerance in a colour channel;
// the count stops early once it is over limit.
std::uint64_t count_changed_pixels(const Frame& a, const Frame& b, int tolerance, std::uint64_t limit)
{
    if (tolerance == FrameDifference::channel_tolerance)
        return FrameDifference::count_changed_pixels(a, b);
    // Only a recording's candidates come here. Pages of one layout are
    // candidates of each other all along a talk, and most differ in their
    // first rows of text already.
    std::uint64_t changed = 0;
    for (int y = 0; y < a.height && changed <= limit; ++y) {
        const std::uint8_t* p = a.row(y);
        const std::uint8_t* q = b.row(y);
        for (int x = 0; x < a.width * 4; x += 4)
            changed += std::abs(p[x] - q[x]) > tolerance || std::abs(p[x + 1] - q[x + 1]) > tolerance
                || std::abs(p[x + 2] - q[x + 2]) > tolerance;
    }
    return changed;
}

} // namespace

static_assert(RepeatFilter::screen_tolerance == FrameDifference::channel_tolerance);

RepeatFilter::RepeatFilter(int channel_tolerance)
    : _channel_tolerance(channel_tolerance)
{
}

RepeatFilter::Signature RepeatFilter::signature_of(const Frame& given, const std::vector<QRect>& ignored)
{
    if (!ignored.empty())
        return signature_of(masked(given, ignored));
    const Frame& frame = given;
    Signature signature;
    if (frame.empty())
        return signature;
    signature.width = frame.width;
    signature.height = frame.height;
    signature.columns = std::min(signature_side, frame.width);
    signature.rows = std::min(signature_side, frame.height);
    std::vector<std::uint64_t> sums(std::size_t(signature.columns) * std::size_t(signature.rows), 0);
    // Where each cell's columns begin, and the end of the last.
    std::vector<int> column_starts(std::size_t(signature.columns) + 1);
    for (int column = 0; column <= signature.columns; ++column)
        column_starts[std::size_t(column)] = int(std::int64_t(column) * frame.width / signature.columns);
    for (int y = 0; y < frame.height; ++y) {
        std::uint64_t* row_sums = sums.data()
            + std::size_t(std::int64_t(y) * signature.rows / frame.height) * std::size_t(signature.columns);
        const std::uint8_t* pixels = frame.row(y);
        for (int column = 0; column < signature.columns; ++column) {
            // A run of whole pixels: a plain loop that the compiler turns
            // into vector instructions.
            std::uint32_t sum = 0;
            const std::uint8_t* pixel = pixels + std::size_t(column_starts[std::size_t(column)]) * 4;
            const std::uint8_t* end = pixels + std::size_t(column_starts[std::size_t(column) + 1]) * 4;
            for (; pixel != end; pixel += 4)
                sum += std::uint32_t(pixel[0]) + pixel[1] + pixel[2];
            row_sums[column] += sum;
        }
    }
    signature.cells.resize(sums.size());
    for (int row = 0; row < signature.rows; ++row) {
        const std::int64_t top = std::int64_t(row) * frame.height / signature.rows;
        const std::int64_t bottom = std::int64_t(row + 1) * frame.height / signature.rows;
        for (int column = 0; column < signature.columns; ++column) {
            const std::int64_t left = std::int64_t(column) * frame.width / signature.columns;
            const std::int64_t right = std::int64_t(column + 1) * frame.width / signature.columns;
            const double pixels = double((bottom - top) * (right - left));
            const std::size_t cell = std::size_t(row) * std::size_t(signature.columns) + std::size_t(column);
            signature.cells[cell] = float(double(sums[cell]) / (3.0 * pixels));
        }
    }
    return signature;
}

bool RepeatFilter::close(const Signature& a, const Signature& b, int channel_tolerance)
{
    if (a.width != b.width || a.height != b.height || a.cells.size() != b.cells.size() || a.cells.empty())
        return false;
    // In a cell of n pixels of which k changed, the unchanged ones move its
    // mean grey by at most the tolerance, and the changed ones by at most
    // 250 k / n beyond it. Summed over the cells that is at most 250 K / m,
    // for K changed pixels in all and m pixels in the smallest cell: a bound
    // that two matching frames never pass, whatever their content.
    const double tolerance = channel_tolerance;
    const double smallest_cell = double(a.width / a.columns) * double(a.height / a.rows);
    const double allowed_pixels = max_differing_share * double(a.width) * double(a.height);
    // A little over the bound, for the rounding of the float means.
    const double bound = 250.0 * allowed_pixels / smallest_cell + 0.01 * double(a.cells.size());
    double distance = 0.0;
    for (std::size_t i = 0; i < a.cells.size(); ++i) {
        distance += std::max(0.0, std::abs(double(a.cells[i]) - double(b.cells[i])) - tolerance);
        if (distance > bound)
            return false;
    }
    return true;
}

bool RepeatFilter::frames_match(
    const Frame& a, const Frame& b, const std::vector<QRect>& ignored, int channel_tolerance)
{
    if (a.empty() || a.width != b.width || a.height != b.height)
        return false;
    const double most = max_differing_share * double(a.width) * double(a.height);
    const auto limit = std::uint64_t(most);
    const std::uint64_t changed = ignored.empty()
        ? count_changed_pixels(a, b, channel_tolerance, limit)
        : count_changed_pixels(masked(a, ignored, &b), b, channel_tolerance, limit);
    return double(changed) <= most;
}

std::optional<Frame> RepeatFilter::read_file(const QString& path)
{
    return PngReader::read(path);
}

std::optional<QString> RepeatFilter::find_repeat(
    const Frame& frame, const Signature& signature, const std::vector<QRect>& ignored) const
{
    std::vector<QString> candidates;
    {
        std::lock_guard<std::mutex> lock(_lock);
        // Newest first, so that the latest copy of a slide shown many times
        // is the one named; the last saved is left out.
        for (auto saved = _saved.rbegin(); saved != _saved.rend(); ++saved)
            if ((saved != _saved.rbegin() || _channel_tolerance > screen_tolerance)
                && close(signature, saved->signature, _channel_tolerance))
                candidates.push_back(saved->path);
    }
    // The file is read with the lock released: it is slow, and rare.
    for (const QString& path : candidates) {
        std::shared_ptr<const Frame> saved = _recent.find(path);
        if (!saved) {
            // A file the user has removed or spoilt since is no longer a
            // copy of this slide.
            std::optional<Frame> read = read_file(path);
            if (!read)
                continue;
            saved = std::make_shared<const Frame>(std::move(*read));
            _recent.keep(path, saved);
        }
        if (frames_match(frame, *saved, ignored, _channel_tolerance))
            return path;
    }
    return std::nullopt;
}

void RepeatFilter::add(Signature signature, const QString& path)
{
    std::lock_guard<std::mutex> lock(_lock);
    _saved.push_back({ std::move(signature), path });
    if (_saved.size() > std::size_t(max_kept))
        _saved.pop_front();
}

void RepeatFilter::add(Signature signature, const QString& path, std::shared_ptr<const Frame> picture)
{
    add(std::move(signature), path);
    _recent.keep(path, std::move(picture));
}

int RepeatFilter::size() const
{
    std::lock_guard<std::mutex> lock(_lock);
    return int(_saved.size());
}
