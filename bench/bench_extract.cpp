#include "support/recording_maker.h"
#include "support/slide_pictures.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

namespace {

constexpr int recording_seconds = 60;
// Each slide is on the screen this long, a one-second crossfade to the next.
constexpr int slide_seconds = 5;
// Pictures a second sent to the encoder, which repeats them up to the
// recording's rate: a slide talk changes no faster.
constexpr int painted_rate = 5;

struct Recording
{
    QString path;
    QString ignore;
};

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

// A minute of slides with a camera in the corner, made once a size and rate.
const Recording& recording(int width, int height, int rate)
{
    static std::map<std::pair<int, int>, Recording> made;
    auto found = made.find({ height, rate });
    if (found != made.end())
        return found->second;
    const QSize size(width, height);
    const QRect camera(width * 4 / 5, height * 4 / 5, width / 5, height / 5);
    Recording& result = made[{ height, rate }];
    result.path = folder().filePath(QStringLiteral("talk_%1p%2.mp4").arg(height).arg(rate));
    result.ignore = QStringLiteral("%1,%2,%3,%4").arg(camera.left()).arg(camera.top()).arg(width).arg(height);
    RecordingMaker maker(result.path, size, painted_rate,
        { "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-r", QString::number(rate), "-movflags",
            "+faststart" });
    if (!maker.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(maker.error()));
        return result;
    }
    const SlidePictures pictures(size);
    int frame = 0;
    QImage shown;
    const auto add = [&](const QImage& slide) {
        QImage picture = slide;
        QPainter painter(&picture);
        painter.fillRect(camera, QColor(40, 40, 40));
        painter.fillRect(camera.left() + frame * 7 % (camera.width() / 2),
            camera.top() + frame * 5 % (camera.height() / 2), camera.width() / 2, camera.height() / 2,
            QColor(220, 180, 150));
        painter.end();
        maker.add(picture);
        ++frame;
    };
    for (int slide = 0; slide * slide_seconds < recording_seconds; ++slide) {
        const QImage next = pictures.slide(slide);
        if (!shown.isNull())
            for (const QImage& between : SlidePictures::fade(shown, next, painted_rate - 1))
                add(between);
        for (int repeat = shown.isNull() ? 0 : painted_rate; repeat < slide_seconds * painted_rate; ++repeat)
            add(next);
        shown = next;
    }
    if (!maker.finish())
        std::fprintf(stderr, "ffmpeg failed: %s\n", qPrintable(maker.error()));
    return result;
}

// Seconds the program took, the best of three runs, each into an empty
// output folder if it has one; 0 when it failed.
double best_time(const QString& program, const QStringList& arguments, const QString& output = QString())
{
    double best = 0.0;
    for (int run = 0; run < 3; ++run) {
        if (!output.isEmpty())
            QDir(output).removeRecursively();
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        process.start(program, arguments);
        if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
            return 0.0;
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        best = run == 0 ? seconds : std::min(best, seconds);
    }
    return best;
}

// The slides of a one-minute talk against FFmpeg's own decode of the same
// file, which is as fast as reading it can be: the goal is 1.5x at most.
void BM_extract_against_ffmpeg_decode(benchmark::State& state)
{
    const int height = int(state.range(0));
    const int rate = int(state.range(1));
    const Recording& talk = recording(height * 16 / 9, height, rate);
    const QString slides = folder().filePath(QStringLiteral("slides_%1p%2").arg(height).arg(rate));
    for (auto _ : state) {
        const double extract = best_time(QStringLiteral(TARNWICK_BINARY),
            { "extract", talk.path, "--folder", slides, "--ignore", talk.ignore }, slides);
        const double decode
            = best_time(QStringLiteral("ffmpeg"), { "-v", "error", "-nostdin", "-i", talk.path, "-f", "null", "-" });
        state.SetIterationTime(extract);
        state.counters["extract_s"] = extract;
        state.counters["ffmpeg_decode_s"] = decode;
        state.counters["ratio"] = decode > 0.0 ? extract / decode : 0.0;
        std::fprintf(stderr,
            "extract %dp%d, %d s of slides (%d saved): tarnwick extract %.2f s, ffmpeg decode %.2f s: "
            "%.2fx FFmpeg's decode (goal: 1.5x at most)\n",
            height, rate, recording_seconds, int(QDir(slides).entryList(QDir::Files).size()), extract, decode,
            decode > 0.0 ? extract / decode : 0.0);
    }
}
BENCHMARK(BM_extract_against_ffmpeg_decode)
    ->Args({ 720, 15 })
    ->Args({ 1080, 30 })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace
