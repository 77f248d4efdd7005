#include "utils/pdf_document.h"
#include "utils/repeat_filter.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <cstring>

namespace {

Frame desktop_frame()
{
    const QImage image
        = QImage(QStringLiteral(TARNWICK_FIXTURES_DIR "/desktop_1143x775.png")).convertToFormat(QImage::Format_RGB32);
    Frame frame;
    frame.width = image.width();
    frame.height = image.height();
    frame.bytes_per_line = frame.width * 4;
    frame.pixels.resize(std::size_t(frame.bytes_per_line) * std::size_t(frame.height));
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(frame.pixels.data() + std::size_t(y) * std::size_t(frame.bytes_per_line), image.constScanLine(y),
            std::size_t(frame.bytes_per_line));
    return frame;
}

// A run that saved 500 screenshots, none a repeat of the desktop fixture,
// each as near to it as can be without being close: every cell of its
// signature a little over the tolerance away, so that the comparison runs
// through nearly all of them before it gives up, as for slides that share a
// template.
void fill_500(RepeatFilter& filter, const RepeatFilter::Signature& shown)
{
    for (int i = 0; i < 500; ++i) {
        RepeatFilter::Signature saved = shown;
        for (float& cell : saved.cells)
            cell += 6.5f + float(i % 7) * 0.2f;
        filter.add(std::move(saved), QStringLiteral("/nonexistent/screenshot_%1.png").arg(i));
    }
}

} // namespace

// What skip repeats adds to each screenshot the loop takes (not to each
// check that finds no change, which it leaves alone): the signature of the
// new frame, and its comparison with those of the run.
void BM_skip_repeats_signature(benchmark::State& state)
{
    const Frame frame = desktop_frame();
    for (auto _ : state) {
        RepeatFilter::Signature signature = RepeatFilter::signature_of(frame);
        benchmark::DoNotOptimize(signature.cells.data());
    }
}
BENCHMARK(BM_skip_repeats_signature)->Unit(benchmark::kMicrosecond);

void BM_skip_repeats_lookup_500(benchmark::State& state)
{
    const Frame frame = desktop_frame();
    const RepeatFilter::Signature signature = RepeatFilter::signature_of(frame);
    RepeatFilter filter;
    fill_500(filter, signature);
    for (auto _ : state) {
        std::optional<QString> repeat = filter.find_repeat(frame, signature);
        benchmark::DoNotOptimize(repeat);
    }
}
BENCHMARK(BM_skip_repeats_lookup_500)->Unit(benchmark::kMicrosecond);

// A slide shown again after another: the signature is close, so the saved
// file is read and the frames compared in full.
void BM_skip_repeats_confirm(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString saved = folder.filePath("saved.png");
    QImage(QStringLiteral(TARNWICK_FIXTURES_DIR "/desktop_1143x775.png")).save(saved, "PNG");
    const Frame frame = desktop_frame();
    RepeatFilter filter;
    const RepeatFilter::Signature signature = RepeatFilter::signature_of(frame);
    filter.add(signature, saved);
    // Slides were saved since: the one saved last is never a repeat's match.
    RepeatFilter::Signature other = signature;
    for (float& cell : other.cells)
        cell = 255.0f - cell;
    filter.add(std::move(other), QStringLiteral("/nonexistent/next.png"));
    for (auto _ : state) {
        std::optional<QString> repeat = filter.find_repeat(frame, signature);
        if (!repeat)
            state.SkipWithError("the repeat was not found");
        benchmark::DoNotOptimize(repeat);
    }
}
BENCHMARK(BM_skip_repeats_confirm)->Unit(benchmark::kMillisecond);

// 200 screenshots of 1143 x 775, each a little different, into one PDF.
void BM_export_pdf_200(benchmark::State& state)
{
    QTemporaryDir folder;
    const QImage desktop
        = QImage(QStringLiteral(TARNWICK_FIXTURES_DIR "/desktop_1143x775.png")).convertToFormat(QImage::Format_RGB888);
    QStringList pictures;
    for (int i = 0; i < 200; ++i) {
        QImage picture = desktop;
        // A band that moves from shot to shot, so no two pictures are equal.
        for (int y = (i * 3) % 700; y < (i * 3) % 700 + 60; ++y)
            std::memset(picture.scanLine(y) + 300, 40 + i, 900);
        const QString path = folder.filePath(QStringLiteral("screenshot_%1.png").arg(i, 3, 10, QLatin1Char('0')));
        picture.save(path, "PNG");
        pictures << path;
    }
    const QString pdf = folder.filePath("slides.pdf");
    int pages = 0;
    for (auto _ : state)
        pages = PdfDocument::write(pictures, pdf);
    state.counters["pages"] = pages;
    state.counters["MiB"] = double(QFileInfo(pdf).size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_export_pdf_200)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
