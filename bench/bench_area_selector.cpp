#include "platform/fixed_compositor_detector.h"
#include "platform/platform_factory.h"
#include "ui/area_selector.h"
#include "ui/screen_overlay.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>

#include <memory>

namespace {

bool have_display()
{
    return qEnvironmentVariableIsSet("DISPLAY");
}

// One repaint of the overlay while the pointer drags, into an image the size
// of the screen: the work a mouse move costs before the X server sees it.
void repaint_during_drag(benchmark::State& state, bool frozen)
{
    if (!have_display()) {
        state.SkipWithError("needs an X server");
        return;
    }
    // The overlay of the primary screen: without a still when a compositor
    // is said to run, with one otherwise.
    const FixedCompositorDetector detector(!frozen);
    auto* selector = new AreaSelector(detector);
    selector->show_over_screens();
    ScreenOverlay* overlay = selector->overlays().value(0);
    if (!overlay) {
        state.SkipWithError("no screen");
        return;
    }
    const QPoint origin = overlay->device_geometry().topLeft();
    selector->press(origin + QPoint(100, 100));
    QImage target(overlay->size(), QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    for (auto _ : state) {
        selector->move_to(origin + QPoint(900 + step % 200, 700 + step % 100));
        ++step;
        target.fill(Qt::transparent);
        overlay->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    selector->cancel();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_area_selector_repaint_frozen(benchmark::State& state)
{
    repaint_during_drag(state, true);
}
BENCHMARK(BM_area_selector_repaint_frozen)->Unit(benchmark::kMillisecond);

void BM_area_selector_repaint_composited(benchmark::State& state)
{
    repaint_during_drag(state, false);
}
BENCHMARK(BM_area_selector_repaint_composited)->Unit(benchmark::kMillisecond);

// The still taken before the overlay shows when no compositor runs.
void BM_area_selector_screen_still(benchmark::State& state)
{
    if (!have_display()) {
        state.SkipWithError("needs an X server");
        return;
    }
    QScreen* primary = QGuiApplication::primaryScreen();
    for (auto _ : state)
        benchmark::DoNotOptimize(primary->grabWindow(0).cacheKey());
}
BENCHMARK(BM_area_selector_screen_still)->Unit(benchmark::kMillisecond);

} // namespace
