#include "utils/png_writer.h"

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
    return int(std::max(1u, std::thread::hardware_concurrency()));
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

void write_header(const Frame& frame, QIODevice& device)
{
    std::uint8_t header[8 + 25] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    std::uint8_t* chunk = header + 8;
    put_u32(chunk, 13);
    std::memcpy(chunk + 4, "IHDR", 4);
    put_u32(chunk + 8, std::uint32_t(frame.width));
    put_u32(chunk + 12, std::uint32_t(frame.height));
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

struct Plan
{
    int band_rows;
    int band_count;
    int threads;
};

Plan plan_for(const Frame& frame, const PngWriter::Settings& settings)
{
    const std::size_t row_bytes = std::size_t(frame.width) * 3 + 1;
    const std::size_t frame_bytes = row_bytes * std::size_t(frame.height);
    int threads = settings.threads > 0 ? settings.threads : core_count();
    if (settings.threads <= 0 && frame_bytes < smallest_shared_frame)
        threads = 1;
    int band_rows = settings.band_rows;
    if (band_rows <= 0) {
        int bands = int(std::max<std::size_t>(1, (frame_bytes + band_bytes - 1) / band_bytes));
        // Whole rounds of bands, so that no core is left alone with the last.
        if (threads > 1)
            bands = (bands + threads - 1) / threads * threads;
        band_rows = (frame.height + bands - 1) / bands;
    }
    band_rows = std::min(band_rows, frame.height);
    const int band_count = (frame.height + band_rows - 1) / band_rows;
    return { band_rows, band_count, std::min(threads, band_count) };
}

// One encoder on the calling thread, which keeps its window from band to
// band and writes each as it is done.
void encode_here(const Frame& frame, QIODevice& device, const PngWriter::Settings& settings, const Plan& plan)
{
    EncoderStock& stock = EncoderStock::instance();
    std::vector<std::unique_ptr<PngBandEncoder>> encoders;
    encoders.push_back(stock.take(settings));
    std::uint32_t adler = 1;
    try {
        for (int band = 0; band < plan.band_count; ++band) {
            const int first = band * plan.band_rows;
            const bool last = band == plan.band_count - 1;
            encoders[0]->encode(frame, first, std::min(plan.band_rows, frame.height - first), settings.row_filters,
                band == 0 ? PngBandEncoder::Start::stream : PngBandEncoder::Start::continuation,
                last ? PngBandEncoder::End::last : PngBandEncoder::End::open);
            write_band(*encoders[0], device, adler, last);
        }
    } catch (...) {
        stock.give_back(encoders);
        throw;
    }
    stock.give_back(encoders);
}

// Bands go in order to the shared threads and the calling thread, each to
// the next free slot; the calling thread writes them in order as they are
// done. Two slots a thread
// keep every thread busy while the caller writes, and keep the memory held
// to a few bands, whatever the frame's size.
class SharedEncoding : public std::enable_shared_from_this<SharedEncoding>
{
public:
    SharedEncoding(const Frame& frame, const PngWriter::Settings& settings, const Plan& plan)
        : _frame(frame)
        , _settings(settings)
        , _plan(plan)
        , _done(std::size_t(std::min(plan.band_count, 2 * plan.threads)), false)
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

    void run(QIODevice& device)
    {
        // The calling thread is one of the encoders: it needs no waking.
        const int helpers = _plan.threads - 1;
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            _runners = helpers;
        }
        WorkerPool& pool = EncoderStock::instance().pool();
        for (int i = 0; i < helpers; ++i)
            pool.post([encoding = shared_from_this()] { encoding->_encode_bands(); });

        std::uint32_t adler = 1;
        const int slot_count = int(_done.size());
        for (int band = 0; band < _plan.band_count; ++band) {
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
                write_band(*_encoders[slot], device, adler, band == _plan.band_count - 1);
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

        // The threads read the frame and this object until they leave.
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
        if (_stopping || _failure || _next >= _plan.band_count || _next - _written >= int(_done.size()))
            return -1;
        return _next++;
    }

    void _encode(int band) noexcept
    {
        const int first = band * _plan.band_rows;
        const bool last = band == _plan.band_count - 1;
        const std::size_t slot = std::size_t(band % int(_done.size()));
        try {
            _encoders[slot]->encode(_frame, first, std::min(_plan.band_rows, _frame.height - first),
                _settings.row_filters, band == 0 ? PngBandEncoder::Start::stream : PngBandEncoder::Start::band,
                last ? PngBandEncoder::End::last : PngBandEncoder::End::joinable);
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
                    return band >= 0 || _stopping || _failure || _next >= _plan.band_count;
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

    const Frame& _frame;
    const PngWriter::Settings _settings;
    const Plan _plan;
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

} // namespace

void PngWriter::write(const Frame& frame, QIODevice& device, const Settings& settings)
{
    if (frame.empty())
        throw std::runtime_error("cannot write an empty image");
    if (!device.isWritable())
        throw std::runtime_error("the PNG file is not open for writing");
    try {
        if (frame.width > largest_side || frame.height > largest_side)
            throw std::runtime_error("IHDR would give a side longer than the " + std::to_string(largest_side)
                + " pixels that PNG readers accept");
        const Plan plan = plan_for(frame, settings);
        write_header(frame, device);
        if (plan.threads <= 1) {
            encode_here(frame, device, settings, plan);
        } else {
            // On the heap, so that no thread can meet it gone: a thread still
            // holds it until it has left.
            const auto encoding = std::make_shared<SharedEncoding>(frame, settings, plan);
            encoding->run(device);
        }
        write_trailer(device);
    } catch (...) {
        throw std::runtime_error("could not write the PNG image: " + reason_of(std::current_exception()));
    }
}
