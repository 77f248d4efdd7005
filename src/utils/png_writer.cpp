#include "utils/png_writer.h"

#include "platform/fresh_pages.h"

#include "utils/png_band_encoder.h"
#include "utils/worker_pool.h"

#include <QIODevice>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// What libpng and most readers built on it accept on either side; a wider
// file would be valid but unreadable to them.
constexpr int largest_side = 1000000;
// Bands of about this many filtered bytes: 48 of them in a 3840 x 2160
// frame, enough to keep the cores busy to its end, while each band's fresh
// deflate window cost under 1 % in size there (bench/bench_png_encoder.cpp).
constexpr std::size_t band_bytes = 512 * 1024;
// A frame this small takes about a millisecond on one core: not worth
// waking another thread for.
constexpr std::size_t smallest_shared_frame = 256 * 1024;

int core_count()
{
    // Asked once: the C library reads it from /sys at every call.
    static const int count = int(std::max(1u, std::thread::hardware_concurrency()));
    return count;
}

// The threads and band encoders that every write shares, kept for the
// process's life: a screenshot loop would otherwise start threads and
// allocate zlib's state and band buffers anew for every shot. Never
// destroyed, so that a write still under way on another thread at exit
// does not meet threads that are being ended.
class EncoderStock
{
public:
    static EncoderStock& instance()
    {
        static EncoderStock* stock = new EncoderStock;
        return *stock;
    }

    WorkerPool& pool()
    {
        std::call_once(_pool_started, [this] { _pool = std::make_unique<WorkerPool>(core_count()); });
        return *_pool;
    }

    std::unique_ptr<PngBandEncoder> take(const PngWriter::Settings& settings)
    {
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            // The last one given back first: its buffers are the likeliest
            // to be of the size wanted, and in the cache.
            for (auto it = _idle.rbegin(); it != _idle.rend(); ++it)
                if ((*it)->compression_level() == settings.compression_level
                    && (*it)->strategy() == settings.strategy) {
                    std::unique_ptr<PngBandEncoder> encoder = std::move(*it);
                    _idle.erase(std::next(it).base());
                    return encoder;
                }
        }
        return std::make_unique<PngBandEncoder>(settings.compression_level, settings.strategy);
    }

    void give_back(std::vector<std::unique_ptr<PngBandEncoder>>& encoders)
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        // As many as one write on every core needs; more would only hold
        // memory after a burst of writes at once.
        const std::size_t kept = std::size_t(2 * core_count() + 1);
        for (auto& encoder : encoders)
            if (encoder && _idle.size() < kept)
                _idle.push_back(std::move(encoder));
        encoders.clear();
    }

private:
    EncoderStock() = default;

    std::once_flag _pool_started;
    std::unique_ptr<WorkerPool> _pool;
    std::mutex _mutex;
    std::vector<std::unique_ptr<PngBandEncoder>> _idle;
};

void put_u32(std::uint8_t* out, std::uint32_t value)
{
    out[0] = std::uint8_t(value >> 24);
    out[1] = std::uint8_t(value >> 16);
    out[2] = std::uint8_t(value >> 8);
    out[3] = std::uint8_t(value);
}

std::string reason_of(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "the encoder failed without a reason";
    }
}

// Writes all of data or throws with the device's reason.
void write_all(QIODevice& device, const std::uint8_t* data, std::size_t size)
{
    // QFile reports a write that was cut short without its reason; one more
    // attempt either goes through or meets the error itself (a full disk).
    bool retried = false;
    qint64 left = qint64(size);
    const char* next = reinterpret_cast<const char*>(data);
    while (left > 0) {
        const qint64 written = device.write(next, left);
        if (written <= 0 && !retried) {
            retried = true;
            continue;
        }
        if (written <= 0)
            throw std::runtime_error(device.errorString().toStdString());
        next += written;
        left -= written;
    }
}

void write_header(int width, int height, QIODevice& device)
{
    std::uint8_t header[8 + 25] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    std::uint8_t* chunk = header + 8;
    put_u32(chunk, 13);
    std::memcpy(chunk + 4, "IHDR", 4);
    put_u32(chunk + 8, std::uint32_t(width));
    put_u32(chunk + 12, std::uint32_t(height));
    // 8 bits, RGB, deflate, adaptive filters, no interlace.
    const std::uint8_t rest[5] = { 8, 2, 0, 0, 0 };
    std::memcpy(chunk + 16, rest, 5);
    put_u32(chunk + 21, libdeflate_crc32(0, chunk + 4, 17));
    write_all(device, header, sizeof header);
}

void write_trailer(QIODevice& device)
{
    static const std::uint8_t end[12] = { 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82 };
    write_all(device, end, sizeof end);
}

// Writes an encoder's band as one IDAT chunk; the last band also carries
// the checksum of the whole stream.
void write_band(PngBandEncoder& encoder, QIODevice& device, std::uint32_t& adler, bool last)
{
    adler = std::uint32_t(adler32_combine(adler, encoder.adler(), z_off_t(encoder.raw_size())));
    std::uint8_t* chunk = encoder.chunk();
    std::size_t size = encoder.data_size();
    std::uint32_t crc = encoder.crc();
    if (last) {
        put_u32(chunk + 8 + size, adler);
        crc = libdeflate_crc32(crc, chunk + 8 + size, 4);
        size += 4;
    }
    if (size == 0)
        return;
    put_u32(chunk, std::uint32_t(size));
    put_u32(chunk + 8 + size, crc);
    write_all(device, chunk, 8 + size + 4);
}

// The threads that encode a picture: one for a small one.
int threads_for(int width, int height, const PngWriter::Settings& settings)
{
    if (settings.threads > 0)
        return settings.threads;
    const std::size_t picture_bytes = (std::size_t(width) * 3 + 1) * std::size_t(height);
    return picture_bytes < smallest_shared_frame ? 1 : core_count();
}

// Rows in each band of a strip of rows.
int band_rows_for(int width, int rows, int threads, const PngWriter::Settings& settings)
{
    if (settings.band_rows > 0)
        return std::min(settings.band_rows, rows);
    const std::size_t strip_bytes = (std::size_t(width) * 3 + 1) * std::size_t(rows);
    int bands = int(std::max<std::size_t>(1, (strip_bytes + band_bytes - 1) / band_bytes));
    // Whole rounds of bands, so that no core is left alone with the last.
    if (threads > 1)
        bands = (bands + threads - 1) / threads * threads;
    return std::max(1, std::min(rows, (rows + bands - 1) / bands));
}

// The bands of one strip of rows go in order to the shared threads and the
// calling thread, each to the next free slot; the calling thread writes
// them in order as they are done. Two slots a thread keep every thread busy
// while the caller writes, and keep the memory held to a few bands,
// whatever the picture's size.
class SharedEncoding : public std::enable_shared_from_this<SharedEncoding>
{
public:
    // above is the row before the strip, or null at the picture's top;
    // opens_stream and closes_stream tell whether the strip holds the
    // picture's first and last rows.
    SharedEncoding(const FrameRows& rows, const std::uint8_t* above, bool opens_stream, bool closes_stream,
        const PngWriter::Settings& settings, int threads, int band_rows)
        : _rows(rows)
        , _above(above)
        , _opens_stream(opens_stream)
        , _closes_stream(closes_stream)
        , _settings(settings)
        , _band_rows(std::min(band_rows, rows.row_count))
        , _band_count((rows.row_count + _band_rows - 1) / _band_rows)
        , _threads(std::min(threads, _band_count))
        , _done(std::size_t(std::min(_band_count, 2 * _threads)), false)
    {
        EncoderStock& stock = EncoderStock::instance();
        try {
            for (std::size_t i = 0; i < _done.size(); ++i)
                _encoders.push_back(stock.take(settings));
        } catch (...) {
            stock.give_back(_encoders);
            throw;
        }
    }

    ~SharedEncoding() { EncoderStock::instance().give_back(_encoders); }

    void run(QIODevice& device, std::uint32_t& adler)
    {
        // The calling thread is one of the encoders: it needs no waking.
        const int helpers = _threads - 1;
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            _runners = helpers;
        }
        if (helpers > 0) {
            WorkerPool& pool = EncoderStock::instance().pool();
            for (int i = 0; i < helpers; ++i)
                pool.post([encoding = shared_from_this()] { encoding->_encode_bands(); });
        }

        const int slot_count = int(_done.size());
        for (int band = 0; band < _band_count; ++band) {
            const std::size_t slot = std::size_t(band % slot_count);
            {
                std::unique_lock<std::mutex> lock(_mutex);
                for (;;) {
                    if (_failure || _done[slot])
                        break;
                    const int claimed = _claim();
                    if (claimed >= 0) {
                        lock.unlock();
                        _encode(claimed);
                        lock.lock();
                    } else {
                        _changed.wait(lock);
                    }
                }
                if (_failure)
                    break;
            }
            try {
                write_band(*_encoders[slot], device, adler, _closes_stream && band == _band_count - 1);
            } catch (...) {
                _fail(std::current_exception());
                break;
            }
            {
                const std::lock_guard<std::mutex> lock(_mutex);
                _done[slot] = false;
                _written = band + 1;
            }
            _changed.notify_all();
        }

        // The threads read the rows and this object until they leave.
        std::unique_lock<std::mutex> lock(_mutex);
        _stopping = true;
        _changed.notify_all();
        _changed.wait(lock, [this] { return _runners == 0; });
        if (_failure)
            std::rethrow_exception(_failure);
    }

private:
    // The next band, if it is due and its slot is free; -1 otherwise. Called
    // with the mutex held.
    int _claim()
    {
        if (_stopping || _failure || _next >= _band_count || _next - _written >= int(_done.size()))
            return -1;
        return _next++;
    }

    void _encode(int band) noexcept
    {
        const int first = band * _band_rows;
        const bool last = band == _band_count - 1;
        const std::size_t slot = std::size_t(band % int(_done.size()));
        try {
            _encoders[slot]->encode(_rows, first, std::min(_band_rows, _rows.row_count - first),
                first == 0 ? _above : _rows.row(first - 1), _settings.row_filters,
                band == 0 && _opens_stream ? PngBandEncoder::Start::stream : PngBandEncoder::Start::band,
                last && _closes_stream ? PngBandEncoder::End::last : PngBandEncoder::End::joinable);
        } catch (...) {
            _fail(std::current_exception());
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            _done[slot] = true;
        }
        _changed.notify_all();
    }

    void _encode_bands() noexcept
    {
        for (;;) {
            int band = -1;
            {
                std::unique_lock<std::mutex> lock(_mutex);
                _changed.wait(lock, [&] {
                    band = _claim();
                    return band >= 0 || _stopping || _failure || _next >= _band_count;
                });
                if (band < 0) {
                    --_runners;
                    _changed.notify_all();
                    return;
                }
            }
            _encode(band);
        }
    }

    void _fail(std::exception_ptr failure)
    {
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            if (!_failure)
                _failure = failure;
        }
        _changed.notify_all();
    }

    const FrameRows _rows;
    const std::uint8_t* const _above;
    const bool _opens_stream;
    const bool _closes_stream;
    const PngWriter::Settings _settings;
    const int _band_rows;
    const int _band_count;
    const int _threads;
    std::vector<std::unique_ptr<PngBandEncoder>> _encoders;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<bool> _done;
    int _next = 0;
    int _written = 0;
    int _runners = 0;
    bool _stopping = false;
    std::exception_ptr _failure;
};

std::runtime_error write_failure(const std::exception_ptr& failure)
{
    return std::runtime_error("could not write the PNG image: " + reason_of(failure));
}

} // namespace

struct PngWriter::State
{
    State(QIODevice& device, int width, int height, const Settings& settings)
        : device(device)
        , width(width)
        , height(height)
        , settings(settings)
        , threads(threads_for(width, height, settings))
        , band_rows(band_rows_for(width, height, threads, settings))
        // Two bands for each thread at a time, as SharedEncoding keeps
        // them in flight.
        , round_rows(band_rows * 2 * threads)
    {
    }

    QIODevice& device;
    const int width;
    const int height;
    const Settings settings;
    const int threads;
    const int band_rows;
    const int round_rows;
    int next_row = 0;
    bool failed = false;
    bool finished = false;
    std::uint32_t adler = 1;
    // The last row of the rows packed before, which the next row is
    // predicted from.
    std::vector<std::uint8_t> above;
    // Rows held until they fill a round of bands: strips of a grab come
    // smaller than bands ought to be, and each band costs its own deflate
    // window.
    std::vector<std::uint8_t> pending;
    int pending_rows = 0;
    // On one thread, one encoder for the whole picture, which keeps its
    // window from band to band, whatever the strips.
    std::vector<std::unique_ptr<PngBandEncoder>> own_encoder;

    ~State() { EncoderStock::instance().give_back(own_encoder); }

    void encode_here(const FrameRows& rows)
    {
        if (own_encoder.empty())
            own_encoder.push_back(EncoderStock::instance().take(settings));
        PngBandEncoder& encoder = *own_encoder.front();
        const int rows_each = std::min(band_rows, rows.row_count);
        for (int first = 0; first < rows.row_count; first += rows_each) {
            const int count = std::min(rows_each, rows.row_count - first);
            const bool last = rows.first_row + first + count == height;
            encoder.encode(rows, first, count, nullptr, settings.row_filters,
                rows.first_row + first == 0 ? PngBandEncoder::Start::stream : PngBandEncoder::Start::continuation,
                last ? PngBandEncoder::End::last : PngBandEncoder::End::open);
            write_band(encoder, device, adler, last);
        }
    }

    void encode_shared(const FrameRows& rows)
    {
        // On the heap, so that no thread can meet it gone: a thread still
        // holds it until it has left.
        const auto encoding = std::make_shared<SharedEncoding>(rows, rows.first_row > 0 ? above.data() : nullptr,
            rows.first_row == 0, rows.first_row + rows.row_count == height, settings, threads, band_rows);
        encoding->run(device, adler);
        const std::uint8_t* last = rows.row(rows.row_count - 1);
        above.assign(last, last + std::size_t(width) * 4);
    }

    // Packs whole rounds straight from the rows given, and holds the rest
    // until a round is full or the picture ends.
    void add_shared(const FrameRows& rows)
    {
        const bool ends = rows.first_row + rows.row_count == height;
        int offset = 0;
        if (pending_rows == 0) {
            const int direct = ends ? rows.row_count : rows.row_count / round_rows * round_rows;
            if (direct > 0) {
                FrameRows part = rows;
                part.row_count = direct;
                encode_shared(part);
                offset = direct;
            }
        }
        const std::size_t row_bytes = std::size_t(width) * 4;
        while (offset < rows.row_count) {
            if (pending.empty()) {
                std::vector<std::uint8_t> buffer;
                buffer.reserve(row_bytes * std::size_t(round_rows));
                take_fresh_pages(buffer.data(), row_bytes * std::size_t(round_rows));
                buffer.resize(row_bytes * std::size_t(round_rows));
                pending = std::move(buffer);
            }
            const int count = std::min(round_rows - pending_rows, rows.row_count - offset);
            for (int y = 0; y < count; ++y)
                std::memcpy(
                    pending.data() + std::size_t(pending_rows + y) * row_bytes, rows.row(offset + y), row_bytes);
            pending_rows += count;
            offset += count;
            if (pending_rows == round_rows || (ends && offset == rows.row_count)) {
                const int first_row = rows.first_row + offset - pending_rows;
                encode_shared({ pending.data(), width, pending_rows, int(row_bytes), first_row, height });
                pending_rows = 0;
            }
        }
    }
};

PngWriter::PngWriter(QIODevice& device, int width, int height)
    : PngWriter(device, width, height, Settings())
{
}

PngWriter::PngWriter(QIODevice& device, int width, int height, const Settings& settings)
{
    if (width <= 0 || height <= 0)
        throw std::runtime_error("cannot write an empty image");
    if (!device.isWritable())
        throw std::runtime_error("the PNG file is not open for writing");
    if (width > largest_side || height > largest_side)
        throw std::runtime_error("could not write the PNG image: IHDR would give a side longer than the "
            + std::to_string(largest_side) + " pixels that PNG readers accept");
    _state = std::make_unique<State>(device, width, height, settings);
    try {
        write_header(width, height, device);
    } catch (...) {
        throw write_failure(std::current_exception());
    }
}

PngWriter::~PngWriter() = default;

void PngWriter::add_rows(const FrameRows& rows)
{
    State& state = *_state;
    if (state.failed || state.finished)
        throw std::runtime_error("could not write the PNG image: it has failed or ended already");
    if (rows.row_count <= 0)
        return;
    if (rows.width != state.width || rows.first_row != state.next_row || rows.row_count > state.height - state.next_row)
        throw std::runtime_error("could not write the PNG image: rows came out of order or of another width");
    try {
        if (state.threads <= 1)
            state.encode_here(rows);
        else
            state.add_shared(rows);
        state.next_row += rows.row_count;
    } catch (...) {
        state.failed = true;
        throw write_failure(std::current_exception());
    }
}

void PngWriter::finish()
{
    State& state = *_state;
    if (state.failed || state.finished)
        throw std::runtime_error("could not write the PNG image: it has failed or ended already");
    if (state.next_row != state.height)
        throw std::runtime_error("could not write the PNG image: " + std::to_string(state.height - state.next_row)
            + " of its rows are missing");
    try {
        write_trailer(state.device);
        state.finished = true;
    } catch (...) {
        state.failed = true;
        throw write_failure(std::current_exception());
    }
}

void PngWriter::write(const Frame& frame, QIODevice& device, const Settings& settings)
{
    PngWriter writer(device, frame.width, frame.height, settings);
    writer.add_rows(FrameRows::of(frame));
    writer.finish();
}
