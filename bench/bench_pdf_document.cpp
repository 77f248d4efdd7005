/*
 * Times PdfDocument::write on the same 30 pictures stored in two PNG forms. Both benchmarks fetch
 * one shared set of files, built on first use and outside the timed loop, and write their PDF into
 * that set's folder. Sizes are read back from disk only after the loop, so the counters describe
 * the last PDF written.
 */
#include "utils/pdf_document.h"
#include "utils/png_writer.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cstring>

namespace {

// 30 slides of 1920 x 1080, each a title band, a desktop screenshot shown on
// it and bullets that differ from slide to slide: saved once as Tarnwick saves
// them, and once as RGBA by Qt, which the writer must decode.
struct SlideFiles
{
    // Also receives the benchmarks' PDFs; the folder and its contents are deleted when this object
    // is destroyed.
    QTemporaryDir folder;
    QStringList tarnwick;
    QStringList rgba;

    SlideFiles()
    {
        const QImage desktop(QStringLiteral(TARNWICK_FIXTURES_DIR "/desktop_1143x775.png"));
        for (int i = 0; i < 30; ++i) {
            QImage slide(1920, 1080, QImage::Format_RGB32);
            slide.fill(QColor(250, 250, 245));
            QPainter painter(&slide);
            painter.fillRect(0, 0, 1920, 140, QColor(20, 40, 90 + i * 3));
            painter.drawImage(700 + (i % 5) * 10, 200, desktop);
            painter.setPen(QColor(30, 30, 30));
            // Two to six bullets: the sixth starts at y = 240 + 5 * 120 = 840, still on the slide.
            for (int bullet = 0; bullet < 2 + i % 5; ++bullet) {
                painter.fillRect(80, 240 + bullet * 120, 24, 24, QColor(200, 60, 60));
                // The right end stays between x = 401 and 600, left of the screenshot: bullet 1 of
                // slide 2 ends at 600 - (37 + 22) = 541.
                for (int line = 0; line < 3; ++line)
                    painter.drawLine(130, 245 + bullet * 120 + line * 8, 600 - (bullet * 37 + i * 11) % 200,
                        245 + bullet * 120 + line * 8);
            }
            painter.end();

            const QString path = folder.filePath(QStringLiteral("screenshot_%1.png").arg(i, 2, 10, QLatin1Char('0')));
            Frame frame;
            frame.width = slide.width();
            frame.height = slide.height();
            // Taking the image's own stride lets one memcpy move all rows: 1920 * 4 = 7680 bytes
            // each.
            frame.bytes_per_line = slide.bytesPerLine();
            frame.pixels.resize(std::size_t(slide.sizeInBytes()));
            std::memcpy(frame.pixels.data(), slide.constBits(), frame.pixels.size());
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                PngWriter::write(frame, file);
            tarnwick << path;

            const QString rgba_path = folder.filePath(QStringLiteral("rgba_%1.png").arg(i, 2, 10, QLatin1Char('0')));
            // The conversion gives the PNG an alpha channel, though every pixel is opaque, so both
            // lists show the same pictures.
            slide.convertToFormat(QImage::Format_ARGB32).save(rgba_path, "PNG");
            rgba << rgba_path;
        }
    }
};

const SlideFiles& slide_files()
{
    // Built once, by whichever benchmark runs first, and kept until the process exits.
    static const SlideFiles files;
    return files;
}

void report(benchmark::State& state, const QStringList& pictures, const QString& pdf, int pages)
{
    qint64 png_bytes = 0;
    for (const QString& picture : pictures)
        png_bytes += QFileInfo(picture).size();
    state.counters["pages"] = pages;
    state.counters["PDF_MiB"] = double(QFileInfo(pdf).size()) / (1024.0 * 1024.0);
    state.counters["PNG_MiB"] = double(png_bytes) / (1024.0 * 1024.0);
}

} // namespace

// Tarnwick's own screenshots, whose compressed data goes in as it is.
void BM_pdf_document_30_slides(benchmark::State& state)
{
    const SlideFiles& files = slide_files();
    const QString pdf = files.folder.filePath("document.pdf");
    int pages = 0;
    for (auto _ : state)
        pages = PdfDocument::write(files.tarnwick, pdf);
    report(state, files.tarnwick, pdf, pages);
}
// Wall time also counts waiting for the disk and work on other threads, which the calling thread's
// CPU time would miss.
BENCHMARK(BM_pdf_document_30_slides)->Unit(benchmark::kMillisecond)->UseRealTime();

// RGBA pictures, which are decoded and compressed again.
void BM_pdf_document_30_slides_decoded(benchmark::State& state)
{
    const SlideFiles& files = slide_files();
    const QString pdf = files.folder.filePath("decoded.pdf");
    int pages = 0;
    for (auto _ : state)
        pages = PdfDocument::write(files.rgba, pdf);
    report(state, files.rgba, pdf, pages);
}
BENCHMARK(BM_pdf_document_30_slides_decoded)->Unit(benchmark::kMillisecond)->UseRealTime();
