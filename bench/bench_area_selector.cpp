#include "platform/compositor_detector.h"
#include "platform/platform_factory.h"
#include "ui/area_selector.h"

#include <benchmark/benchmark.h>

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
    const auto detector = PlatformFactory::create_compositor_detector();
    auto selector = std::make_unique<AreaSelector>(*detector);
    if (frozen) {
        selector->show_over_screen();
        if (!selector->has_frozen_background()) {
            state.SkipWithError("a compositor runs, so the overlay shows no still");
            return;
        }
    }
    selector->start_point = QPoint(100, 100);
    selector->end_point = QPoint(900, 700);
    selector->is_selecting = true;
    QImage target(selector->size(), QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    for (auto _ : state) {
        selector->end_point = QPoint(900 + step % 200, 700 + step % 100);
        ++step;
        target.fill(Qt::transparent);
        selector->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    selector->hide();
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
