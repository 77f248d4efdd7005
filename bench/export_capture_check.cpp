// Whether an export that reads the text of its pictures slows a capture that
// runs meanwhile: the time from a change on the screen to its screenshot
// written, with no export, with one at the lowest priority (as the program
// runs it) and with one at normal priority (what the priority buys). Prints
// the figures; run it on an X display with nothing else busy.

#include "core/page_export.h"
#include "platform/platform_factory.h"
#include "support/text_pictures.h"
#include "utils/screen_capture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const QRect watched(700, 200, 800, 450);
constexpr int samples_a_case = 40;

double percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0.0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, std::size_t(fraction * double(samples.size() - 1) + 0.5))];
}

// A slide at the watched place, and its negative at each flip: every pixel
// changes.
class FlipPatch : public QWidget
{
public:
    explicit FlipPatch(const QImage& image)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint)
        , _image(image.convertToFormat(QImage::Format_RGB32))
    {
        // paintEvent draws the picture straight over the old one; without this Qt would first fill
        // in the background.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(watched);
    }

    // Two flips give the first picture back, so any number of samples can be taken from one image.
    // It paints at once instead of queueing an update, so the caller can read the clock as soon as
    // it returns.
    void flip()
    {
        _image.invertPixels();
        repaint();
        QCoreApplication::processEvents();
        // A round trip: the new pixels are on the server when it returns.
        QGuiApplication::primaryScreen()->grabWindow(0, watched.x(), watched.y(), 1, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, _image);
    }

private:
    QImage _image;
};

// Keeps the window's events served while waiting. It doesn't tell whether done came true or the
// time ran out, so a caller that cares must test again; a done that is always false makes it a
// plain pause.
void run_events_until(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!done() && Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

enum class Export { none, lowest_priority, normal_priority };

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // The patch needs X11 itself: its window hint keeps the window manager from moving it off the
    // watched place.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "run on an X display\n");
        return 2;
    }
    QTemporaryDir folder;
    QStringList pictures;
    const QStringList subjects { "Glaciers", "Volcanoes", "Deserts", "Rainforests", "Coral", "Tundra" };
    for (int page = 0; page < subjects.size(); ++page) {
        pictures.append(folder.filePath(QStringLiteral("slide_%1.png").arg(page)));
        TextPictures::slide(QStringLiteral("Earth sciences"),
            { subjects[page] + QStringLiteral(" lecture number %1").arg(page + 1),
                QStringLiteral("Field observations matter"), QStringLiteral("Measured rates of change") },
            QStringLiteral("Summary"))
            .save(pictures.last());
    }
    FlipPatch patch(QImage(pictures.first()));
    patch.show();
    run_events_until([] { return false; }, std::chrono::milliseconds(300));

    // QRect's right() and bottom() are the last pixel inside, so 1 is added to give the edges just
    // past it: "700,200,1500,650".
    const QString area = QStringLiteral("%1,%2,%3,%4")
                             .arg(watched.left())
                             .arg(watched.top())
                             .arg(watched.right() + 1)
                             .arg(watched.bottom() + 1);
    std::atomic<bool> written { false };
    // The moment as a bare tick count, so that it fits an atomic; the sample loop turns it back
    // into a time point.
    std::atomic<Clock::rep> written_at { 0 };
    auto engine = std::make_shared<ScreenCapture>(
        QDir(folder.path()).filePath(QStringLiteral("shots")), 50.0, PlatformFactory::create_screen_grabber(), nullptr);
    engine->set_monitor_area(area);
    engine->set_screenshot_area(area);
    // The time is stored before the flag is raised, so whoever sees written as true also reads the
    // time that belongs to it.
    engine->on_screenshot = [&](const QString&) {
        written_at = Clock::now().time_since_epoch().count();
        written = true;
    };
    // Monitoring has a thread of its own, as this one must go on serving the patch's events. The
    // lambda holds its own share of the engine.
    std::thread loop([engine] { engine->start_monitoring(0.0); });
    run_events_until([&] { return engine->is_running(); }, std::chrono::milliseconds(2000));
    run_events_until([] { return false; }, std::chrono::milliseconds(300));

    std::printf("change to screenshot written, %d changes a case, polling at min interval 0:\n", samples_a_case);
    // The case without an export runs first and last: if the two differ, the machine drifted
    // during the run and the figures between them are less sure.
    for (const Export kind : { Export::none, Export::lowest_priority, Export::normal_priority, Export::none }) {
        // Made afresh for each case and used by the exporting thread by reference, so that thread
        // must be joined before the pass ends.
        std::atomic<bool> stop { false };
        std::atomic<int> pages { 0 };
        std::thread exporting;
        if (kind != Export::none) {
            exporting = std::thread([&] {
                // One export may end before the samples do, so it is repeated over the same
                // pictures and PDF until the case is over.
                while (!stop) {
                    PageExport::Options options;
                    options.pdf = folder.filePath(QStringLiteral("talk.pdf"));
                    options.searchable = true;
                    options.language = QStringLiteral("eng");
                    options.lowest_priority = kind == Export::lowest_priority;
                    PageExport exporter(pictures, options);
                    exporter.on_progress = [&](int, int) { ++pages; };
                    exporter.run(stop);
                }
            });
            // The readers under way before the first change.
            run_events_until([&] { return pages.load() > 0; }, std::chrono::milliseconds(10000));
        }
        // The same seed in each case gives each the same row of pauses, 150 to 249 ms, and their
        // uneven length keeps the changes from falling into step with the polling.
        std::mt19937 random(4);
        std::uniform_int_distribution<int> phase(0, 99);
        std::vector<double> samples;
        const Clock::time_point started = Clock::now();
        // Pages read while waiting for the export to get going are left out of the rate.
        const int pages_before = pages;
        for (int sample = 0; sample < samples_a_case; ++sample) {
            // Cleared before the flip, or the flag left by the previous sample would end the wait
            // at once.
            written = false;
            patch.flip();
            const Clock::time_point changed = Clock::now();
            run_events_until([&] { return written.load(); }, std::chrono::milliseconds(5000));
            // The case ends early here, but its export is still stopped and its figures are
            // printed from the samples so far.
            if (!written) {
                std::fprintf(stderr, "no screenshot after a full change\n");
                break;
            }
            // Measured to the callback's own time, not to the moment this thread noticed the flag,
            // which can be some milliseconds later.
            samples.push_back(std::chrono::duration<double, std::milli>(
                Clock::time_point(Clock::duration(written_at.load())) - changed)
                                  .count());
            run_events_until([] { return false; }, std::chrono::milliseconds(150 + phase(random)));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        const int exported = pages - pages_before;
        stop = true;
        // Without an export there is no thread to join. A std::thread destroyed while still
        // joinable would end the program.
        if (exporting.joinable())
            exporting.join();
        const char* name = kind == Export::none ? "no export"
            : kind == Export::lowest_priority   ? "export at lowest priority"
                                                : "export at normal priority";
        std::printf("  %-27s median %6.1f ms  p90 %6.1f ms  max %6.1f ms", name, percentile(samples, 0.5),
            percentile(samples, 0.9), percentile(samples, 1.0));
        if (kind != Export::none)
            std::printf("  (%.2f pages read a second meanwhile)", exported / seconds);
        std::printf("\n");
    }
    // Stopped first, since the join waits for start_monitoring to return.
    engine->stop_monitoring();
    loop.join();
    return 0;
}
