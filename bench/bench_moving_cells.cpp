#include "utils/change_detector.h"
#include "utils/frame_difference.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <algorithm>
#include <cstring>
#include <random>

namespace {

// 1920x1080 of the desktop fixture, tiled, with a camera of 320x180 in its
// bottom right corner: noise drawn from seed, so that two seeds give two of
// its pictures.
Frame desktop_with_camera(unsigned seed)
{
    const QImage source
        = QImage(QStringLiteral(TARNWICK_FIXTURES_DIR "/desktop_1143x775.png")).convertToFormat(QImage::Format_RGB32);
    Frame frame;
    frame.width = 1920;
    frame.height = 1080;
    frame.bytes_per_line = frame.width * 4;
    frame.pixels.resize(std::size_t(frame.bytes_per_line) * std::size_t(frame.height));
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; x += source.width())
            std::memcpy(frame.pixels.data() + std::size_t(y) * std::size_t(frame.bytes_per_line) + std::size_t(x) * 4,
                source.constScanLine(y % source.height()), std::size_t(std::min(source.width(), frame.width - x)) * 4);
    std::mt19937 random(seed);
    for (int y = 880; y < 1060; ++y)
        for (int x = 1580; x < 1900; ++x) {
            std::uint8_t* pixel = frame.pixels.data() + std::size_t(y) * std::size_t(frame.bytes_per_line) + x * 4;
            pixel[0] = std::uint8_t(random());
            pixel[1] = std::uint8_t(random());
            pixel[2] = std::uint8_t(random());
        }
    return frame;
}

} // namespace

// One check as the loop makes it, 0.1 s after the one before: the detector
// gives back the buffer of the picture before, so feeding that one again
// shows the camera's two pictures in turn and the rest of the screen still.
// The argument ticks "Ignore what keeps moving"; by the time the
// figure is taken the camera has long been found moving.
void BM_check_with_a_camera_1080p(benchmark::State& state)
{
    ChangeDetector::Settings settings;
    settings.sensitivity = 1.0;
    settings.still_time = 1.0;
    settings.save_first_picture = true;
    settings.ignore_moving = state.range(0) != 0;
    ChangeDetector detector(settings);
    Frame fed = desktop_with_camera(1);
    detector.feed(fed, ChangeDetector::Time(0.0));
    fed = desktop_with_camera(2);
    int check = 0;
    double change = 0.0;
    for (auto _ : state) {
        const ChangeDetector::Decision decision = detector.feed(fed, ChangeDetector::Time(++check / 10.0));
        change = decision.change.value_or(-1.0);
        benchmark::DoNotOptimize(change);
    }
    // The share the last check counted: the camera's, or none of it.
    state.counters["change_percent"] = change;
}
BENCHMARK(BM_check_with_a_camera_1080p)->ArgName("ignore_moving")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The passes alone: the whole frame's count, and the count of each 32x32 cell.
void BM_count_1080p(benchmark::State& state)
{
    const Frame a = desktop_with_camera(1);
    const Frame b = desktop_with_camera(2);
    const bool per_cell = state.range(0) != 0;
    std::vector<std::uint32_t> counts;
    for (auto _ : state) {
        if (per_cell) {
            FrameDifference::count_changed_pixels_per_cell(a, b, 32, counts);
            benchmark::DoNotOptimize(counts.data());
        } else {
            std::uint64_t changed = FrameDifference::count_changed_pixels(a, b);
            benchmark::DoNotOptimize(changed);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.pixels.size()));
}
BENCHMARK(BM_count_1080p)->ArgName("per_cell")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
