#include "core/application_core.h"
#include "cpu_time.h"
#include "platform/platform_factory.h"
#include "platform/platform_services.h"
#include "samples.h"
#include "ui/main_window.h"
#include "utils/screen_capture.h"
#include "utils/settings_manager.h"

#include <benchmark/benchmark.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The watched area: 1143 × 775, clear of the desktop still that the
// benchmark program shows at the top left.
const QRect watched(700, 200, 1143, 775);

// The area a latency case watches: the one above, or the whole of a screen
// of the size that its arguments give (a 3840 × 2160 display, for one).
QRect watched_area(const benchmark::State& state)
{
    if (state.range(1) <= 0 || state.range(2) <= 0)
        return watched;
    return QRect(0, 0, int(state.range(1)), int(state.range(2)));
}

QString area_text(const QRect& area)
{
    return QStringLiteral("%1,%2,%3,%4")
        .arg(area.left())
        .arg(area.top())
        .arg(area.left() + area.width())
        .arg(area.top() + area.height());
}

// Shows the desktop fixture, stretched to the area, or its negative; every
// flip changes every pixel.
class FlipPatch : public QWidget
{
public:
    explicit FlipPatch(const QRect& area)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint)
        , _area(area)
        , _image(QImage(QStringLiteral(TARNWICK_FIXTURES_DIR "/desktop_1143x775.png"))
                     .scaled(area.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_RGB32))
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(area);
    }

    // Repaints at once and returns when the X server holds the new pixels.
    void flip()
    {
        _image.invertPixels();
        repaint();
        QCoreApplication::processEvents();
        // A read from the server is a round trip: when it returns, every
        // request sent before it, the new pixels among them, has been carried out.
        QGuiApplication::primaryScreen()->grabWindow(0, _area.x(), _area.y(), 1, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, _image);
    }

private:
    QRect _area;
    QImage _image;
};

void run_events_until(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!done() && Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// From the moment the watched pixels change on the X server to the moment
// the engine reports the PNG written, at min interval 0; the argument tells
// how the engine learns of changes: 0 polls, 1 waits for the X server's
// damage reports and lets the drawing settle.
void BM_change_to_file_latency(benchmark::State& state)
{
    if (!qEnvironmentVariableIsSet("DISPLAY")) {
        state.SkipWithError("no X display");
        return;
    }
    const QRect area = watched_area(state);
    if (!QGuiApplication::primaryScreen()->geometry().contains(area)) {
        state.SkipWithError("the screen is smaller than the area (a 3840 x 2160 display is wanted)");
        return;
    }
    const QString watched_text = area_text(area);
    QTemporaryDir folder;
    FlipPatch patch(area);
    patch.show();
    run_events_until([] { return false; }, std::chrono::milliseconds(300));

    std::atomic<bool> written { false };
    std::atomic<Clock::rep> written_at { 0 };
    auto engine = std::make_shared<ScreenCapture>(folder.path(), 50.0, PlatformFactory::create_screen_grabber(),
        state.range(0) ? PlatformFactory::create_change_source() : nullptr);
    engine->set_monitor_area(watched_text);
    engine->set_screenshot_area(watched_text);
    engine->on_screenshot = [&](const QString&) {
        written_at = Clock::now().time_since_epoch().count();
        written = true;
    };
    std::thread loop([engine] { engine->start_monitoring(0.0); });
    run_events_until([&] { return engine->is_running(); }, std::chrono::milliseconds(2000));
    run_events_until([] { return false; }, std::chrono::milliseconds(300));

    std::mt19937 random(4);
    std::uniform_int_distribution<int> phase(0, 99);
    std::vector<double> samples;
    for (auto _ : state) {
        written = false;
        patch.flip();
        const Clock::time_point changed = Clock::now();
        run_events_until([&] { return written.load(); }, std::chrono::milliseconds(3000));
        if (!written) {
            state.SkipWithError("no screenshot after a full change");
            break;
        }
        const double seconds
            = std::chrono::duration<double>(Clock::time_point(Clock::duration(written_at.load())) - changed).count();
        samples.push_back(seconds * 1000.0);
        state.SetIterationTime(seconds);
        // Lets the loop take the next reference, then changes at a random
        // phase of its 0.1 s pace, so that the samples cover the whole wait
        // of a polling loop.
        run_events_until([] { return false; }, std::chrono::milliseconds(150 + phase(random)));
    }
    engine->stop_monitoring();
    loop.join();

    state.counters["median_ms"] = percentile(samples, 0.5);
    state.counters["p90_ms"] = percentile(samples, 0.9);
    state.counters["max_ms"] = percentile(samples, 1.0);
}
BENCHMARK(BM_change_to_file_latency)
    ->ArgNames({ "events", "width", "height" })
    ->Args({ 0, 0, 0 })
    ->Args({ 1, 0, 0 })
    ->Args({ 0, 3840, 2160 })
    ->Args({ 1, 3840, 2160 })
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The whole process, window and keyboard listener included, and the X
// server, while automatic capture watches a 1143 × 775 area on which nothing
// changes. The second argument tells how the engines learn of changes: 0
// polls, 1 waits for the X server's damage reports. The third ticks the
// auto-stop countdown, as the default profile does: the window then shows the
// time left every second, which costs the process and the X server on its own.
void BM_window_monitoring_cpu_no_change(benchmark::State& state)
{
    if (!qEnvironmentVariableIsSet("DISPLAY")) {
        state.SkipWithError("no X display");
        return;
    }
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    SettingsManager store(home.filePath("settings.json"));
    FlipPatch patch(watched);
    patch.show();
    PlatformServices services = PlatformFactory::create_services();
    if (!state.range(1))
        services.create_change_source = nullptr;
    ApplicationCore core(store, std::move(services));
    MainWindow window(core);
    window.show();
    run_events_until([] { return false; }, std::chrono::milliseconds(500));

    window.findChild<QLineEdit*>("save_path_input")->setText(home.filePath("shots"));
    window.findChild<QLineEdit*>("screenshot_area_input")->setText(area_text(watched));
    window.findChild<QLineEdit*>("monitor_area_input")->setText(area_text(watched));
    window.findChild<QCheckBox*>("auto_stop_check")->setChecked(state.range(2) != 0);
    window.start_capture();

    const int seconds = int(state.range(0));
    const long server = CpuTime::x_server_pid();
    double cpu = 0.0, server_cpu = -1.0;
    for (auto _ : state) {
        // Settled: the first grab and the set-up are not part of the steady state.
        run_events_until([] { return false; }, std::chrono::milliseconds(500));
        const double before = CpuTime::of_this_process();
        const double server_before = server > 0 ? CpuTime::of_process(server) : -1.0;
        QEventLoop events;
        QTimer::singleShot(seconds * 1000, &events, &QEventLoop::quit);
        events.exec();
        cpu = CpuTime::of_this_process() - before;
        if (server_before >= 0)
            server_cpu = CpuTime::of_process(server) - server_before;
    }
    window.stop_capture();
    state.counters["process_cpu_percent_of_core"] = cpu / seconds * 100.0;
    if (server_cpu >= 0)
        state.counters["xserver_cpu_percent_of_core"] = server_cpu / seconds * 100.0;
}
BENCHMARK(BM_window_monitoring_cpu_no_change)
    ->ArgNames({ "seconds", "events", "countdown" })
    ->Args({ 30, 0, 1 })
    ->Args({ 30, 1, 1 })
    ->Args({ 30, 1, 0 })
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
