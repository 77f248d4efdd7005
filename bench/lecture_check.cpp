// How well the slides of a lecture recording are found, page by page: a
// two-minute, 720p, 15 fps talk of 31 pages with crossfades, quick builds,
// short pages and a page met again, painted here so that every saved picture
// can be told apart as a page, a step of a build or a transition. It is read
// by `tarnwick extract` as a user runs it, plain, with --ignore over a
// speaker's camera and with --ignore-moving, and by FFmpeg's scene filter for
// comparison; then extract is timed against FFmpeg's own decode of the file.
//
//   tarnwick_lecture_check [--keep DIR]      (DIR keeps the recordings for the next run)
//   tarnwick_lecture_check --classify DIR    (what the pictures in DIR are)
//
// Prints a table; exits 1 when a run of extract misses or doubles a page or
// saves a transition.

#include "support/recording_maker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace {

constexpr int width = 1280;
constexpr int height = 720;
constexpr int rate = 15;
constexpr int pages = 31;
// A picture is of a page when at most this share of it, in percent, is off,
// or, as the grain of a photograph loses its colour to the encoder, when it
// is off by little and far closer to that page than to any other: a frame in
// the middle of a crossfade is about as far from the pages on either side.
constexpr double clean = 0.3;
bool matches(double best, double second)
{
    return best < clean || (best < 2.0 && second > 4.0 * best);
}
// The speaker's camera, in the bottom-right corner over every page.
const QRect camera(1040, 540, 224, 168);

struct Showing
{
    int page = 0;
    // Seconds the finished page is on the screen, after its build.
    double hold = 3.0;
    // Seconds of the crossfade into it; 0 for a cut.
    double fade = 1.0;
    // Steps before the finished page, each shown this long.
    int build_steps = 0;
    double step = 0.3;
};

// The order of the talk: page 4 is met again near the end; some pages are
// shown only briefly behind a crossfade; some build up in quick steps.
std::vector<Showing> talk()
{
    std::vector<Showing> order;
    for (int page = 0; page < pages; ++page) {
        if (page == 27)
            order.push_back({ 4, 2.0, 1.0 });
        Showing showing;
        showing.page = page;
        showing.hold = page % 7 == 3 ? 1.2 : page % 5 == 2 ? 1.6 : 2.6;
        showing.fade = page == 0 ? 0.0 : page % 6 == 5 ? 0.0 : page % 4 == 1 ? 0.5 : 1.0;
        showing.build_steps = page % 4 == 2 ? 3 : 0;
        order.push_back(showing);
    }
    return order;
}

const char* const titles[] = { "Sampling and aliasing", "Why signals fold", "The Nyquist rate", "A first example",
    "Reconstruction", "Filters in practice", "Windowing", "The DFT", "Fast transforms", "Cost of an FFT",
    "Spectral leakage", "Zero padding", "Convolution", "Overlap-add", "Overlap-save", "Design by windows",
    "Parks-McClellan", "IIR filters", "Stability", "Bilinear transform", "Quantisation", "Noise shaping", "Dithering",
    "Multirate systems", "Decimation", "Interpolation", "Polyphase", "Summary", "Exercises", "Further reading",
    "Questions" };

// Page number with the first `shown` of its bullets; every kind of slide a
// talk has: text on white, light on dark, code, a chart, a photo-like
// picture, and pages that differ from the one before by one line.
QImage page_picture(int number, int shown = 99)
{
    QImage image(width, height, QImage::Format_RGB32);
    const bool dark = number % 5 == 4;
    const QColor paper = dark ? QColor(28, 32, 44) : QColor(250, 250, 247);
    const QColor ink = dark ? QColor(235, 235, 240) : QColor(30, 30, 36);
    image.fill(paper);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // A navigation bar and the page number, as slide decks have.
    painter.fillRect(0, 0, width, 36, dark ? QColor(50, 60, 90) : QColor(30, 70, 140));
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(14);
    painter.setFont(small);
    painter.setPen(QColor(230, 235, 245));
    painter.drawText(QRect(16, 0, 600, 36), Qt::AlignVCenter, QStringLiteral("Digital Signal Processing, lecture 7"));
    painter.drawText(QRect(width - 120, 0, 100, 36), Qt::AlignVCenter | Qt::AlignRight,
        QStringLiteral("%1 / %2").arg(number + 1).arg(pages));
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(40);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(ink);
    painter.drawText(QRect(60, 60, width - 120, 60), Qt::AlignVCenter, QString::fromUtf8(titles[number]));

    QFont body(QStringLiteral("DejaVu Sans"));
    body.setPixelSize(24);
    QFont code(QStringLiteral("DejaVu Sans Mono"));
    code.setPixelSize(20);
    const int kind = number % 6;
    if (kind == 3) {
        // A chart: axes and a curve.
        painter.setPen(QPen(ink, 2));
        painter.drawLine(120, 620, 900, 620);
        painter.drawLine(120, 620, 120, 170);
        QPainterPath curve;
        for (int x = 0; x <= 780; x += 4) {
            const double y = 400 - 180 * std::sin((x + number * 40) / 60.0) * std::exp(-x / 600.0);
            x == 0 ? curve.moveTo(120 + x, y) : curve.lineTo(120 + x, y);
        }
        painter.setPen(QPen(QColor(200, 60, 40), 3));
        painter.drawPath(curve);
    } else if (kind == 5) {
        // A photograph: soft colour everywhere, grain included.
        QLinearGradient gradient(0, 140, width, height);
        gradient.setColorAt(0, QColor::fromHsv(number * 23 % 360, 120, 200));
        gradient.setColorAt(1, QColor::fromHsv((number * 23 + 90) % 360, 160, 90));
        painter.fillRect(QRect(100, 140, 820, 520), gradient);
        QRandomGenerator grain { quint32(number) };
        for (int dot = 0; dot < 6000; ++dot)
            painter.fillRect(100 + int(grain.bounded(820)), 140 + int(grain.bounded(520)), 2, 2,
                QColor::fromHsv(int(grain.bounded(360)), 80, 60 + int(grain.bounded(190))));
    } else if (kind == 1) {
        painter.fillRect(100, 150, 880, 300, dark ? QColor(45, 50, 66) : QColor(238, 240, 244));
        painter.setFont(code);
        painter.setPen(ink);
        const QStringList lines { "for (int n = 0; n < N; ++n) {", "    double sum = 0.0;",
            "    for (int k = 0; k < K; ++k)", QStringLiteral("        sum += h[k] * x[n - k + %1];").arg(number),
            "    y[n] = sum;", "}" };
        for (int line = 0; line < lines.size() && line < shown + 3; ++line)
            painter.drawText(120, 190 + line * 40, lines[line]);
    }
    // Bullets: every page has some, a build shows them one at a time.
    painter.setFont(body);
    painter.setPen(ink);
    const int first_row = kind == 1 ? 480 : kind == 3 || kind == 5 ? 170 : 160;
    const int left = kind == 3 || kind == 5 ? 960 : 100;
    const int bullets = kind == 3 || kind == 5 ? 4 : 3;
    for (int bullet = 0; bullet < std::min(bullets, shown); ++bullet) {
        const QString text = kind == 3 || kind == 5
            ? QStringLiteral("Point %1.%2").arg(number + 1).arg(bullet + 1)
            : QStringLiteral("\u2022  Point %1.%2: the %3 of the idea, with an example")
                  .arg(number + 1)
                  .arg(bullet + 1)
                  .arg(bullet == 0      ? QStringLiteral("statement")
                          : bullet == 1 ? "consequence"
                                        : "limit");
        painter.drawText(left, first_row + 40 + bullet * (kind == 1 ? 36 : 56), text);
    }
    return image;
}

// The camera: a head that sways, and the sensor's noise in every frame.
void paint_camera(QImage& picture, int frame)
{
    QPainter painter(&picture);
    painter.setClipRect(camera);
    painter.fillRect(camera, QColor(70, 78, 90));
    painter.setRenderHint(QPainter::Antialiasing);
    const double sway = std::sin(frame / 9.0) * 14;
    painter.setBrush(QColor(215, 175, 150));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(camera.center().x() + sway, camera.top() + 70 + std::cos(frame / 13.0) * 4), 36, 46);
    painter.setBrush(QColor(40, 60, 110));
    painter.drawEllipse(QPointF(camera.center().x() + sway * 0.6, camera.bottom() + 30), 80, 70);
    painter.end();
    QRandomGenerator noise { quint32(frame) * 7919u };
    for (int y = camera.top(); y <= camera.bottom(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = camera.left(); x <= camera.right(); ++x) {
            const int grain = int(noise.bounded(13)) - 6;
            const QRgb p = row[x];
            row[x] = qRgb(std::clamp(qRed(p) + grain, 0, 255), std::clamp(qGreen(p) + grain, 0, 255),
                std::clamp(qBlue(p) + grain, 0, 255));
        }
    }
}

QImage mix(const QImage& from, const QImage& to, double share)
{
    QImage image(from.size(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* a = reinterpret_cast<const QRgb*>(from.constScanLine(y));
        const QRgb* b = reinterpret_cast<const QRgb*>(to.constScanLine(y));
        QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const auto blend = [share](int p, int q) { return int(p + (q - p) * share + 0.5); };
            out[x] = qRgb(
                blend(qRed(a[x]), qRed(b[x])), blend(qGreen(a[x]), qGreen(b[x])), blend(qBlue(a[x]), qBlue(b[x])));
        }
    }
    return image;
}

// Seconds of the talk, as make_recording writes it.
double talk_length()
{
    int frames = 0;
    bool first = true;
    for (const Showing& showing : talk()) {
        if (!first && showing.fade > 0.0)
            frames += int(std::lround(showing.fade * rate));
        frames += showing.build_steps * int(std::lround(showing.step * rate)) + int(std::lround(showing.hold * rate));
        first = false;
    }
    return double(frames) / rate;
}

// Writes the talk; the camera is painted over every frame when asked.
bool make_recording(const QString& path, bool with_camera, double* seconds)
{
    RecordingMaker maker(path, QSize(width, height), rate,
        { "-c:v", "libx264", "-preset", "medium", "-crf", "23", "-pix_fmt", "yuv420p", "-g", "150", "-movflags",
            "+faststart" });
    if (!maker.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(maker.error()));
        return false;
    }
    int frame = 0;
    const auto add = [&](const QImage& picture, int frames) {
        for (int i = 0; i < frames; ++i) {
            QImage shown = picture;
            if (with_camera)
                paint_camera(shown, frame);
            maker.add(shown);
            ++frame;
        }
    };
    QImage on_screen;
    for (const Showing& showing : talk()) {
        const QImage first = page_picture(showing.page, showing.build_steps > 0 ? 1 : 99);
        if (!on_screen.isNull() && showing.fade > 0.0) {
            const int frames = int(std::lround(showing.fade * rate));
            for (int i = 1; i <= frames; ++i)
                add(mix(on_screen, first, double(i) / double(frames + 1)), 1);
        }
        for (int step = 1; step <= showing.build_steps; ++step)
            add(page_picture(showing.page, step), int(std::lround(showing.step * rate)));
        on_screen = page_picture(showing.page);
        add(on_screen, int(std::lround(showing.hold * rate)));
    }
    *seconds = double(frame) / rate;
    if (!maker.finish()) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", qPrintable(maker.error()));
        return false;
    }
    return true;
}

// The share of pixels outside the camera, in percent, that differ by more
// than the encoder's noise in some channel, on a grid of samples: a page
// matches its picture within a few edge pixels; a crossfade's frames are off
// wherever text or pictures differ.
double distance(const QImage& a, const QImage& b)
{
    constexpr int noise = 32;
    int off = 0;
    int samples = 0;
    for (int y = 0; y < height; y += 2) {
        const QRgb* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < width; x += 2) {
            if (camera.contains(x, y))
                continue;
            off += std::abs(qRed(p[x]) - qRed(q[x])) > noise || std::abs(qGreen(p[x]) - qGreen(q[x])) > noise
                || std::abs(qBlue(p[x]) - qBlue(q[x])) > noise;
            ++samples;
        }
    }
    return off * 100.0 / samples;
}

struct Tally
{
    int pages_once = 0;
    int pages_missed = 0;
    int doubles = 0;
    int build_steps = 0;
    int transitions = 0;
    int saved = 0;
    QStringList missed;
};

// What each picture in folder is: a page (the closest within the noise of
// the encoder), a step of a build, or neither, a transition.
Tally classify(const QString& folder)
{
    static std::vector<QImage> finished;
    static std::vector<QImage> steps;
    if (finished.empty()) {
        for (int page = 0; page < pages; ++page)
            finished.push_back(page_picture(page));
        for (const Showing& showing : talk())
            for (int step = 1; step <= showing.build_steps; ++step)
                steps.push_back(page_picture(showing.page, step));
    }
    Tally tally;
    std::map<int, int> found;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({ "*.png" }, QDir::Files, QDir::Name)) {
        const QImage picture = QImage(dir.filePath(name)).convertToFormat(QImage::Format_RGB32);
        if (picture.size() != QSize(width, height))
            continue;
        ++tally.saved;
        int best = -1;
        double best_distance = 1e9;
        double second_distance = 1e9;
        for (int page = 0; page < pages; ++page) {
            const double d = distance(picture, finished[std::size_t(page)]);
            if (d < best_distance) {
                second_distance = best_distance;
                best_distance = d;
                best = page;
            } else {
                second_distance = std::min(second_distance, d);
            }
        }
        // H.264 at its default quality leaves well under 1 level of mean
        // error on a still page; a crossfade's frames are far off both pages.
        if (qEnvironmentVariableIsSet("LECTURE_CHECK_VERBOSE"))
            std::printf("  %s: page %d at %.2f\n", qPrintable(name), best + 1, best_distance);
        if (matches(best_distance, second_distance)) {
            ++found[best];
            continue;
        }
        bool step = false;
        for (const QImage& partial : steps)
            step = step || distance(picture, partial) < clean;
        step ? ++tally.build_steps : ++tally.transitions;
    }
    for (int page = 0; page < pages; ++page) {
        const int times = found.count(page) ? found[page] : 0;
        if (times == 0) {
            ++tally.pages_missed;
            tally.missed << QString::number(page + 1);
        } else {
            ++tally.pages_once;
            tally.doubles += times - 1;
        }
    }
    return tally;
}

bool run(const QString& program, const QStringList& arguments, double* seconds = nullptr)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return false;
    }
    if (seconds)
        *seconds = double(timer.nsecsElapsed()) / 1e9;
    return true;
}

double best_of_three(const QString& program, const QStringList& arguments, const QString& output = QString())
{
    double best = 1e9;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!output.isEmpty())
            QDir(output).removeRecursively();
        double seconds = 0.0;
        if (!run(program, arguments, &seconds))
            return 0.0;
        best = std::min(best, seconds);
    }
    return best;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QTemporaryDir temporary;
    QString work = temporary.path();
    const QStringList arguments = application.arguments();
    const int keep = int(arguments.indexOf(QStringLiteral("--keep")));
    if (keep > 0 && keep + 1 < arguments.size()) {
        work = arguments[keep + 1];
        QDir().mkpath(work);
    }
    const int only = int(arguments.indexOf(QStringLiteral("--classify")));
    if (only > 0 && only + 1 < arguments.size()) {
        const Tally tally = classify(arguments[only + 1]);
        std::printf("saved %d, pages %d, missed %d, double %d, build %d, junk %d\n", tally.saved, tally.pages_once,
            tally.pages_missed, tally.doubles, tally.build_steps, tally.transitions);
        return 0;
    }
    const QString tarnwick = QStringLiteral(TARNWICK_BINARY);
    const QDir dir(work);
    // A settings folder of its own: the user's profiles play no part.
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    double length = 0.0;
    const QString plain = dir.filePath(QStringLiteral("lecture.mp4"));
    const QString with_camera = dir.filePath(QStringLiteral("lecture_camera.mp4"));
    // A kept folder keeps its recordings from one run to the next.
    const bool made = keep > 0 && QFileInfo::exists(plain) && QFileInfo::exists(with_camera);
    if (made)
        length = talk_length();
    else if (!make_recording(plain, false, &length) || !make_recording(with_camera, true, &length))
        return 2;
    const QString ignore = QStringLiteral("%1,%2,%3,%4")
                               .arg(camera.left())
                               .arg(camera.top())
                               .arg(camera.right() + 1)
                               .arg(camera.bottom() + 1);
    std::printf("A %.0f s, %dx%d, %d fps talk of %d pages (page 5 met again, %zu showings), H.264 crf 23\n\n", length,
        width, height, rate, pages, talk().size());
    std::printf("%-48s %6s %6s %6s %6s %6s %6s\n", "run", "saved", "pages", "missed", "double", "build", "junk");

    bool failed = false;
    const auto report = [&](const char* name, const QString& folder, bool held_to_goal) {
        const Tally tally = classify(folder);
        std::printf("%-48s %6d %6d %6d %6d %6d %6d%s\n", name, tally.saved, tally.pages_once, tally.pages_missed,
            tally.doubles, tally.build_steps, tally.transitions,
            tally.missed.isEmpty() ? ""
                                   : qPrintable(QStringLiteral("  missed: ") + tally.missed.join(QLatin1Char(' '))));
        if (held_to_goal && (tally.pages_missed > 0 || tally.doubles > 0 || tally.transitions > 0))
            failed = true;
    };
    struct Extract
    {
        const char* name;
        QString recording;
        QStringList options;
    };
    const std::vector<Extract> extracts {
        { "extract --skip-repeats", plain, {} },
        { "extract --skip-repeats, camera, --ignore", with_camera, { "--ignore", ignore } },
        { "extract --skip-repeats, camera, --ignore-moving", with_camera, { "--ignore-moving" } },
        { "extract --skip-repeats, camera, nothing ignored", with_camera, {} },
    };
    for (std::size_t index = 0; index < extracts.size(); ++index) {
        const Extract& extract = extracts[index];
        const QString folder = dir.filePath(QStringLiteral("extract_%1").arg(index));
        QDir(folder).removeRecursively();
        QStringList options { "extract", extract.recording, "--folder", folder, "--skip-repeats", "--sensitivity",
            "100" };
        options += extract.options;
        if (!run(tarnwick, options))
            return 2;
        report(extract.name, folder, index < 3);
    }
    for (const char* threshold : { "0.1", "0.005" }) {
        const QString folder = dir.filePath(QStringLiteral("scene_%1").arg(QLatin1String(threshold)));
        QDir().mkpath(folder);
        run(QStringLiteral("ffmpeg"),
            { "-v", "error", "-nostdin", "-y", "-i", plain, "-vf",
                QStringLiteral("select='gt(scene,%1)'").arg(QLatin1String(threshold)), "-vsync", "vfr",
                QDir(folder).filePath(QStringLiteral("%04d.png")) });
        report(qPrintable(QStringLiteral("ffmpeg select='gt(scene,%1)'").arg(QLatin1String(threshold))), folder, false);
    }

    const QString timed = dir.filePath(QStringLiteral("timed"));
    const double extract = best_of_three(
        tarnwick, { "extract", plain, "--folder", timed, "--skip-repeats", "--sensitivity", "100" }, timed);
    const double decode
        = best_of_three(QStringLiteral("ffmpeg"), { "-v", "error", "-nostdin", "-i", plain, "-f", "null", "-" });
    std::printf("\nextract %.2f s, ffmpeg decode %.2f s: %.2fx FFmpeg's decode (goal: 1.5x at most)\n", extract, decode,
        decode > 0.0 ? extract / decode : 0.0);
    return failed ? 1 : 0;
}
