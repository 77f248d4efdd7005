#include "cpu_time.h"
#include "platform/platform_factory.h"
#include "samples.h"
#include "support/wayland_session.h"
#include "utils/screen_capture.h"

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

// The same measures as the X11 ones of bench_capture and bench_latency, on
// the headless Wayland desktop of the tests: the screen reaches the engine
// through the desktop portal and PipeWire. Run them without DISPLAY: the
// desktop's session bus must be the first this process uses.
namespace {

using WallClock = std::chrono::system_clock;

const QString watched_text = QStringLiteral("700,200,1843,975");


// A desktop started for one benchmark, and an engine on it that watches the
// area through the portal. The environment is this process's again after it.
class WaylandRun
{
public:
    explicit WaylandRun(benchmark::State& state)
        : _saved(QProcessEnvironment::systemEnvironment())
    {
        const QString missing = WaylandSession::missing();
        if (!missing.isEmpty()) {
            state.SkipWithError(qPrintable(QStringLiteral("no headless Wayland desktop: %1").arg(missing)));
            return;
        }
        QString error;
        if (!_session.start(QStringLiteral("#808080"), &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        // The session's display is in the environment now.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        _flipper.setProcessEnvironment(environment);
        _flipper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _flipper.start(QStringLiteral(TARNWICK_FLIP_WINDOW), QStringList());
        if (_read_line(10000) != QLatin1String("ready")) {
            state.SkipWithError("the flipping window did not show on the Wayland desktop");
            return;
        }
        qputenv("TARNWICK_PLATFORM", "wayland");
        PlatformFactory::Capture capture = PlatformFactory::create_capture();
        engine = std::make_shared<ScreenCapture>(
            _folder.path(), 50.0, capture.create_screen_grabber(), capture.create_change_source());
        engine->set_monitor_area(watched_text);
        engine->set_screenshot_area(watched_text);
        engine->on_screenshot = [this](const QString&) {
            written_at = WallClock::now().time_since_epoch().count();
            written = true;
        };
        _loop = std::thread([this] { engine->start_monitoring(0.0); });
        // The stream's first frame comes only once something is drawn.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        flip();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        if (!engine->is_running()) {
            state.SkipWithError("the engine stopped on the Wayland desktop");
            return;
        }
        ready = true;
    }

    ~WaylandRun()
    {
        if (engine)
            engine->stop_monitoring();
        if (_loop.joinable())
            _loop.join();
        engine.reset();
        _flipper.closeWriteChannel();
        if (!_flipper.waitForFinished(3000))
            _flipper.kill();
        _flipper.waitForFinished(3000);
        _session.stop();
        const QProcessEnvironment now = QProcessEnvironment::systemEnvironment();
        for (const QString& name : now.keys()) {
            if (!_saved.contains(name))
                qunsetenv(name.toLocal8Bit().constData());
        }
        for (const QString& name : _saved.keys())
            qputenv(name.toLocal8Bit().constData(), _saved.value(name).toLocal8Bit());
    }

    // Shows the other picture; returns the wall-clock second at which it was
    // sent to the compositor, 0 when it was not.
    double flip()
    {
        _flipper.write("\n");
        return _read_line(3000).toDouble();
    }

    double desktop_cpu(const QString& part) const
    {
        const long pid = _session.pid_of(part);
        return pid > 0 ? CpuTime::of_process(pid) : -1.0;
    }

    std::shared_ptr<ScreenCapture> engine;
    std::atomic<bool> written { false };
    std::atomic<WallClock::rep> written_at { 0 };
    bool ready = false;

private:
    QString _read_line(int timeout_ms)
    {
        while (!_flipper.canReadLine()) {
            if (!_flipper.waitForReadyRead(timeout_ms))
                return QString();
        }
        return QString::fromLatin1(_flipper.readLine()).trimmed();
    }

    QProcessEnvironment _saved;
    QTemporaryDir _folder;
    WaylandSession _session;
    QProcess _flipper;
    std::thread _loop;
};

// One desktop and one engine for both figures: this process's session bus is
// the first it uses, for good, and the portal may give no frame to a session
// opened just after another closed.
//
// First the whole process, and the desktop's parts that carry the frames,
// while the engine watches a 1143 x 775 area of a still screen. Then, from the
// moment the picture on screen is replaced to the moment the engine reports
// the PNG written, at min interval 0: the compositor's frame, the portal's
// copy, PipeWire, the engine's check and the file.
void BM_wayland_watch(benchmark::State& state)
{
    WaylandRun run(state);
    if (!run.ready)
        return;
    const double seconds = double(state.range(0));
    const QStringList parts = { QStringLiteral("sway"), QStringLiteral("portal-wlr"), QStringLiteral("pipewire") };
    std::vector<double> samples;
    for (auto _ : state) {
        const double process_before = CpuTime::of_this_process();
        std::vector<double> before;
        for (const QString& part : parts)
            before.push_back(run.desktop_cpu(part));
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        state.counters["still_process_cpu_percent_of_core"]
            = (CpuTime::of_this_process() - process_before) / seconds * 100.0;
        for (int i = 0; i < parts.size(); ++i) {
            if (before[std::size_t(i)] >= 0)
                state.counters[(QStringLiteral("still_") + parts[i] + QStringLiteral("_cpu_percent_of_core")).toStdString()]
                    = (run.desktop_cpu(parts[i]) - before[std::size_t(i)]) / seconds * 100.0;
        }

        for (int flip = 0; flip < state.range(1); ++flip) {
            run.written = false;
            const double shown = run.flip();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (!run.written && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!run.written || shown <= 0.0) {
                state.SkipWithError("no screenshot after a full change");
                return;
            }
            const double written = std::chrono::duration<double>(WallClock::duration(run.written_at.load())).count();
            samples.push_back((written - shown) * 1000.0);
            // The next reference is taken before the next change.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    state.counters["change_to_file_median_ms"] = percentile(samples, 0.5);
    state.counters["change_to_file_p90_ms"] = percentile(samples, 0.9);
    state.counters["change_to_file_max_ms"] = percentile(samples, 1.0);
}
BENCHMARK(BM_wayland_watch)
    ->ArgNames({ "still_seconds", "changes" })
    ->Args({ 30, 30 })
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
