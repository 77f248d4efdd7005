#include "cpu_time.h"
#include "platform/platform_factory.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_screen_grabber.h"
#include "utils/frame_difference.h"
#include "utils/png_writer.h"
#include "utils/screen_capture.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

namespace {

bool have_display()
{
    return qEnvironmentVariableIsSet("DISPLAY");
}

Frame fixture_frame()
{
    const QImage image
        = QImage(QStringLiteral(TARNWICK_FIXTURES_DIR "/desktop_1143x775.png")).convertToFormat(QImage::Format_RGB32);
    Frame frame;
    frame.width = image.width();
    frame.height = image.height();
    frame.bytes_per_line = frame.width * 4;
    frame.pixels.resize(std::size_t(frame.bytes_per_line) * frame.height);
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(frame.pixels.data() + std::size_t(y) * frame.bytes_per_line, image.constScanLine(y),
            std::size_t(frame.bytes_per_line));
    return frame;
}

// A frame of the given size tiled from the desktop fixture.
Frame tiled_frame(int width, int height)
{
    static const Frame source = fixture_frame();
    Frame frame;
    frame.width = width;
    frame.height = height;
    frame.bytes_per_line = width * 4;
    frame.pixels.resize(std::size_t(frame.bytes_per_line) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memcpy(frame.pixels.data() + std::size_t(y) * frame.bytes_per_line + x * 4,
                source.row(y % source.height) + (x % source.width) * 4, 4);
    return frame;
}

void grab(benchmark::State& state, X11ScreenGrabber::Transfer transfer)
{
    if (!have_display()) {
        state.SkipWithError("no X display");
        return;
    }
    const QRect area(0, 0, int(state.range(0)), int(state.range(1)));
    X11ScreenGrabber grabber(QPoint(0, 0), 1.0, transfer);
    Frame frame;
    grabber.grab(area, frame);
    for (auto _ : state) {
        grabber.grab(area, frame);
        benchmark::DoNotOptimize(frame.pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.pixels.size()));
    state.counters["shm"] = grabber.uses_shared_memory();
}

void BM_grab_shared_memory(benchmark::State& state)
{
    grab(state, X11ScreenGrabber::Transfer::shared_memory_if_possible);
}
BENCHMARK(BM_grab_shared_memory)
    ->Args({ 1143, 775 })
    ->Args({ 1920, 1080 })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_grab_plain_requests(benchmark::State& state)
{
    grab(state, X11ScreenGrabber::Transfer::plain_requests);
}
BENCHMARK(BM_grab_plain_requests)
    ->Args({ 1143, 775 })
    ->Args({ 1920, 1080 })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What a single shot pays for its pixels: a grabber made for the one grab,
// whose shared memory is fresh to this process and to the server alike, the
// strips read once as they come. Needs a screen of the area's size.
void BM_grab_one_shot(benchmark::State& state)
{
    if (!have_display()) {
        state.SkipWithError("no X display");
        return;
    }
    const QRect area(0, 0, int(state.range(0)), int(state.range(1)));
    const auto connection = std::make_shared<X11Connection>();
    if (!QRect(QPoint(0, 0), connection->root_size()).contains(area)) {
        state.SkipWithError("the screen is smaller than the area");
        return;
    }
    std::uint64_t sum = 0;
    for (auto _ : state) {
        X11ScreenGrabber grabber(connection, QPoint(0, 0), 1.0);
        grabber.grab_strips(area, [&sum](const FrameRows& rows) {
            for (int y = 0; y < rows.row_count; ++y)
                sum += rows.row(y)[0];
        });
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(area.width()) * area.height() * 4);
}
BENCHMARK(BM_grab_one_shot)->Args({ 1143, 775 })->Args({ 3840, 2160 })->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_difference(benchmark::State& state)
{
    const Frame a = tiled_frame(int(state.range(0)), int(state.range(1)));
    Frame b = a;
    // Some change spread over the frame, as a real check would see.
    std::mt19937 random(7);
    for (int i = 0; i < 5000; ++i)
        b.pixels[random() % b.pixels.size()] ^= 0x40;
    std::uint64_t changed = 0;
    for (auto _ : state) {
        changed = FrameDifference::count_changed_pixels(a, b);
        benchmark::DoNotOptimize(changed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.pixels.size()));
    state.counters["changed"] = double(changed);
}
BENCHMARK(BM_difference)->Args({ 1143, 775 })->Args({ 3840, 2160 })->Unit(benchmark::kMillisecond);

// What one frame costs just to move: the yardstick for the difference.
void BM_memcpy_frame(benchmark::State& state)
{
    const Frame a = tiled_frame(int(state.range(0)), int(state.range(1)));
    std::vector<std::uint8_t> target(a.pixels.size());
    for (auto _ : state) {
        std::memcpy(target.data(), a.pixels.data(), a.pixels.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.pixels.size()));
}
BENCHMARK(BM_memcpy_frame)->Args({ 1143, 775 })->Args({ 3840, 2160 })->Unit(benchmark::kMillisecond);

// The chosen settings (level 1, no filters) beside the alternatives they
// were chosen from: args are zlib level (-1: zlib's default) and filters.
void BM_png_encode(benchmark::State& state)
{
    const Frame frame = fixture_frame();
    const PngWriter::Settings settings { int(state.range(0)), state.range(1) != 0, int(state.range(2)) };
    QByteArray bytes;
    bytes.reserve(4 << 20);
    for (auto _ : state) {
        bytes.clear();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        PngWriter::write(frame, buffer, settings);
    }
    state.counters["file_kib"] = double(bytes.size()) / 1024.0;
}
BENCHMARK(BM_png_encode)
    ->ArgNames({ "level", "filters", "strategy" })
    ->Args({ 1, 0, -1 })
    ->Args({ 1, 0, 3 })
    ->Args({ 1, 0, 2 })
    ->Args({ 2, 0, -1 })
    ->Args({ 1, 1, -1 })
    ->Args({ 3, 0, -1 })
    ->Args({ -1, 1, -1 })
    ->Unit(benchmark::kMillisecond);

// The encoding as the monitoring loop runs it: right after a comparison of
// two frames. Were the comparison to leave the processor's wide registers
// in use, every SSE instruction of the encoder would pay for it.
void BM_png_encode_after_difference(benchmark::State& state)
{
    const Frame frame = fixture_frame();
    const Frame a = tiled_frame(1143, 775);
    Frame b = a;
    b.pixels[0] ^= 0x40;
    QByteArray bytes;
    bytes.reserve(4 << 20);
    for (auto _ : state) {
        benchmark::DoNotOptimize(FrameDifference::count_changed_pixels(a, b));
        bytes.clear();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        PngWriter::write(frame, buffer);
    }
    state.counters["file_kib"] = double(bytes.size()) / 1024.0;
}
BENCHMARK(BM_png_encode_after_difference)->Unit(benchmark::kMillisecond);

void BM_png_encode_qimage_save(benchmark::State& state)
{
    const QImage image
        = QImage(QStringLiteral(TARNWICK_FIXTURES_DIR "/desktop_1143x775.png")).convertToFormat(QImage::Format_RGB888);
    QByteArray bytes;
    for (auto _ : state) {
        bytes.clear();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    state.counters["file_kib"] = double(bytes.size()) / 1024.0;
}
BENCHMARK(BM_png_encode_qimage_save)->Unit(benchmark::kMillisecond);

void BM_capture_screenshot(benchmark::State& state)
{
    if (!have_display()) {
        state.SkipWithError("no X display");
        return;
    }
    QTemporaryDir folder;
    ScreenCapture capture(folder.path(), 50.0, std::make_unique<X11ScreenGrabber>(QPoint(0, 0), 1.0));
    capture.set_screenshot_area(QStringLiteral("0,0,1143,775"));
    for (auto _ : state) {
        if (!capture.capture_screenshot())
            state.SkipWithError("capture_screenshot failed");
    }
}
BENCHMARK(BM_capture_screenshot)->Unit(benchmark::kMillisecond)->UseRealTime();

// Counts the grabs that the loop makes through the real grabber.
class CountingGrabber : public ScreenGrabber
{
public:
    explicit CountingGrabber(std::atomic<int>& count)
        : _grabber(QPoint(0, 0), 1.0)
        , _count(count)
    {
    }
    void grab(const QRect& area, Frame& frame) override
    {
        _grabber.grab(area, frame);
        ++_count;
    }

private:
    X11ScreenGrabber _grabber;
    std::atomic<int>& _count;
};

// The monitoring loop on a steady screen of 1143 x 775, the second argument
// telling how it learns of changes: 0 polls, about 10 checks a second; 1 waits
// for the X server's damage reports, and checks only now and then, so that
// it is watched for longer to read the X server's CPU time, which /proc counts
// in hundredths of a second. After a
// second of warming up (the first grabs map the shared segment and the
// frames), the CPU time of the loop's thread and of the whole process is read
// over the next seconds, and the X server's too, which does the copy into the
// shared segment.
void BM_monitoring_loop_no_change(benchmark::State& state)
{
    if (!have_display()) {
        state.SkipWithError("no X display");
        return;
    }
    QTemporaryDir folder;
    std::atomic<int> grabs { 0 };
    const bool events = state.range(1) != 0;
    auto capture = std::make_shared<ScreenCapture>(folder.path(), 50.0, std::make_unique<CountingGrabber>(grabs),
        events ? PlatformFactory::create_change_source() : nullptr);
    capture->set_monitor_area(QStringLiteral("0,0,1143,775"));
    capture->set_screenshot_area(QStringLiteral("0,0,1143,775"));
    const long server = CpuTime::x_server_pid();
    const double seconds = double(state.range(0));
    double loop_cpu = 0.0, process_cpu = 0.0, server_cpu = -1.0;
    int checks = 0;
    for (auto _ : state) {
        std::thread loop([&] { capture->start_monitoring(1.0); });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double loop_before = CpuTime::of_thread(loop.native_handle());
        const double process_before = CpuTime::of_this_process();
        const double server_before = server > 0 ? CpuTime::of_process(server) : -1.0;
        const int grabs_before = grabs;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        loop_cpu = CpuTime::of_thread(loop.native_handle()) - loop_before;
        process_cpu = CpuTime::of_this_process() - process_before;
        checks = grabs - grabs_before;
        if (server_before >= 0)
            server_cpu = CpuTime::of_process(server) - server_before;
        capture->stop_monitoring();
        loop.join();
    }
    state.counters["checks_per_s"] = checks / seconds;
    state.counters["loop_cpu_percent_of_core"] = loop_cpu / seconds * 100.0;
    state.counters["process_cpu_percent_of_core"] = process_cpu / seconds * 100.0;
    state.counters["loop_cpu_us_per_check"] = checks ? loop_cpu / checks * 1e6 : 0.0;
    if (server_cpu >= 0)
        state.counters["xserver_cpu_percent_of_core"] = server_cpu / seconds * 100.0;
}
BENCHMARK(BM_monitoring_loop_no_change)
    ->ArgNames({ "seconds", "events" })
    ->Args({ 30, 0 })
    ->Args({ 30, 1 })
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
