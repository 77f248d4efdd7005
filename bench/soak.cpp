// An endurance run of automatic capture on the real X server: a window covers
// the watched area and shows a new picture at a steady pace for minutes while
// the core captures; then every file is checked against the pictures shown and
// the process's resources are compared between the start and the end.

#include "core/application_core.h"
#include "platform/platform_factory.h"
#include "samples.h"
#include "utils/engine_log.h"
#include "utils/settings_manager.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

// The watched area, the benchmark's: 1143 × 775, which fits a 1920 × 1080 screen.
const QRect watched(700, 200, 1143, 775);
const QString watched_text = QStringLiteral("700,200,1843,975");

// How long the window stands before capture starts, and capture before the
// first change: the loop must hold its reference of the first picture, or the
// first change would not be a change to it.
constexpr int settle_ms = 500;
// How long the last change is left to the loop before capture stops: many
// loop iterations, so that the last change is as catchable as every other.
constexpr int drain_ms = 1000;
// How long a stopped loop may take to end; one iteration is a grab, perhaps a
// file, and a 0.1 s pause.
constexpr int loop_end_limit_ms = 5000;
constexpr int loop_end_poll_ms = 20;

// Each picture carries its number as a row of black and white squares in its
// top-left corner, so that a file names the one picture it may be.
constexpr int code_bits = 31;
constexpr int code_cell = 12;
constexpr int code_margin = 4;

// Consecutive numbers take different entries, so every background pixel
// changes from one picture to the next; the number and its code cover a few
// percent of the area, so each change is far above the run's 50% threshold.
const QRgb backgrounds[] = { 0xc0392b, 0x27ae60, 0x2980b9, 0xf1c40f, 0x8e44ad, 0x16a085, 0xd35400, 0x2c3e50, 0xecf0f1,
    0x7f8c8d, 0xe84393, 0x00cec9 };

QImage render_picture(int number)
{
    const QColor background = QColor::fromRgb(backgrounds[std::size_t(number) % std::size(backgrounds)]);
    QImage image(watched.size(), QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    QFont font;
    font.setPixelSize(160);
    painter.setFont(font);
    painter.setPen(background.lightness() > 128 ? Qt::black : Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(number));
    for (int bit = 0; bit < code_bits; ++bit) {
        const QRect cell(code_margin + bit * code_cell, code_margin, code_cell, code_cell);
        painter.fillRect(cell, (number >> bit) & 1 ? Qt::white : Qt::black);
    }
    return image;
}

// The number that the image's code reads as. Any image reads as some number;
// only a pixel-for-pixel comparison with that picture tells whether it is it.
int read_number(const QImage& image)
{
    int number = 0;
    for (int bit = 0; bit < code_bits; ++bit) {
        const QPoint centre(code_margin + bit * code_cell + code_cell / 2, code_margin + code_cell / 2);
        if (qGreen(image.pixel(centre)) > 127)
            number |= 1 << bit;
    }
    return number;
}

// Both in Format_RGB32; the padding byte is not a pixel's.
bool same_pixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y) {
        const auto* row_a = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* row_b = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if ((row_a[x] & 0xffffff) != (row_b[x] & 0xffffff))
                return false;
        }
    }
    return true;
}

struct ProcessFigures
{
    long rss_kb = -1;
    int threads = -1;
    int open_fds = -1;
};

ProcessFigures read_process_figures()
{
    ProcessFigures figures;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray& line : lines) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 2)
                continue;
            if (fields[0] == "VmRSS:")
                figures.rss_kb = fields[1].toLong();
            else if (fields[0] == "Threads:")
                figures.threads = fields[1].toInt();
        }
    }
    // The directory's own descriptor, open while it is read, is not counted.
    if (DIR* fds = opendir("/proc/self/fd")) {
        const int own = dirfd(fds);
        int count = 0;
        while (const dirent* entry = readdir(fds)) {
            bool number = false;
            const int fd = QByteArray(entry->d_name).toInt(&number);
            if (number && fd != own)
                ++count;
        }
        closedir(fds);
        figures.open_fds = count;
    }
    return figures;
}

// Shows one picture at the watched area, pixel for pixel.
class PictureWindow : public QWidget
{
public:
    PictureWindow()
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(watched);
    }

    // Painted at once, not at a later paint event, so that the time taken
    // after it is the time the picture went out.
    void show_picture(QImage picture)
    {
        _picture = std::move(picture);
        repaint();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, _picture);
    }

private:
    QImage _picture;
};

struct SoakOptions
{
    double minutes = 10.0;
    int period_ms = 157;
    QString folder;
};

// What the folder holds once capture has ended, against the pictures shown.
struct FolderCheck
{
    int files = 0;
    int undecodable = 0;
    int unlike_every_picture = 0;
    int other_entries = 0;
    // Files showing each picture, by number; picture 0 is the one on screen
    // before the first change.
    std::vector<int> files_of_picture;
    // File name to the number of the picture it shows.
    QHash<QString, int> picture_of_file;
    QStringList examples;
};

FolderCheck check_folder(const QString& folder, int pictures)
{
    FolderCheck check;
    check.files_of_picture.assign(std::size_t(pictures), 0);
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    int rendered_number = -1;
    QImage rendered;
    for (const QFileInfo& entry : entries) {
        if (!entry.isFile() || !entry.fileName().startsWith(QLatin1String("screenshot_"))
            || entry.suffix() != QLatin1String("png")) {
            ++check.other_entries;
            check.examples << QStringLiteral("not a screenshot: %1").arg(entry.fileName());
            continue;
        }
        ++check.files;
        QImageReader reader(entry.filePath(), "png");
        const QImage image = reader.read();
        if (image.isNull()) {
            ++check.undecodable;
            check.examples << QStringLiteral("not a PNG: %1 (%2)").arg(entry.fileName(), reader.errorString());
            continue;
        }
        const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
        const int number = pixels.size() == watched.size() ? read_number(pixels) : -1;
        if (number >= 0 && number < pictures) {
            if (number != rendered_number) {
                rendered = render_picture(number);
                rendered_number = number;
            }
            if (same_pixels(pixels, rendered)) {
                ++check.files_of_picture[std::size_t(number)];
                check.picture_of_file.insert(entry.fileName(), number);
                continue;
            }
        }
        ++check.unlike_every_picture;
        check.examples << QStringLiteral("unlike every picture shown: %1").arg(entry.fileName());
    }
    return check;
}


// The run from the first picture to the report, every step on a timer of the
// GUI thread's event loop, which goes on serving the window and the core
// throughout.
class SoakRun : public QObject
{
public:
    SoakRun(const SoakOptions& options, const QString& folder, SettingsManager& store)
        : _options(options)
        , _folder(folder)
        , _core(store, PlatformFactory::create_services())
    {
        _next_change.setSingleShot(true);
        _next_change.setTimerType(Qt::PreciseTimer);
        connect(&_next_change, &QTimer::timeout, this, [this] { _make_change(); });
        CaptureController& capture = _core.capture();
        connect(&capture, &CaptureController::screenshot_taken, this,
            [this](const QString& path) { _reported.insert(QFileInfo(path).fileName(), _clock.nsecsElapsed()); });
        connect(&capture, &CaptureController::warning, this,
            [this](const QString& message) { _troubles << QStringLiteral("warning: %1").arg(message); });
        connect(&capture, &CaptureController::error, this,
            [this](const QString& message) { _troubles << QStringLiteral("error: %1").arg(message); });
        connect(&capture, &CaptureController::loop_failed, this,
            [this](const QString& reason) { _troubles << QStringLiteral("loop ended: %1").arg(reason); });
    }

    // The exit status once the event loop has ended: 0 when every change gave
    // one right file, 1 when not, 2 when the run could not be made.
    int status() const { return _status; }

    void begin()
    {
        _clock.start();
        _window.show_picture(render_picture(0));
        _window.show();
        _change_times.push_back(_clock.nsecsElapsed());
        QTimer::singleShot(settle_ms, this, [this] { _start_capture(); });
    }

private:
    void _start_capture()
    {
        CaptureRequest request;
        request.save_path = _folder;
        request.screenshot_area = watched_text;
        request.monitor_area = watched_text;
        request.sensitivity = 50;
        request.min_interval = QStringLiteral("0");
        request.auto_stop = false;
        if (!_core.capture().start_capture(request)) {
            std::fprintf(stderr, "Capture did not start: %s\n", qPrintable(_troubles.join(QStringLiteral("; "))));
            _status = 2;
            QCoreApplication::exit(_status);
            return;
        }
        QTimer::singleShot(settle_ms, this, [this] {
            _at_start = read_process_figures();
            _first_change_ns = _clock.nsecsElapsed();
            _upcoming = render_picture(1);
            _make_change();
        });
    }

    void _make_change()
    {
        _window.show_picture(std::move(_upcoming));
        const qint64 now = _clock.nsecsElapsed();
        _change_times.push_back(now);
        // Growth that goes on after the first tenth is not warming up.
        const double run_fraction = double(now - _first_change_ns) / (_options.minutes * 60e9);
        while (_rss_by_tenth.size() <= std::size_t(std::min(run_fraction, 1.0) * 10.0))
            _rss_by_tenth.push_back(read_process_figures().rss_kb);
        if (run_fraction >= 1.0) {
            QTimer::singleShot(drain_ms, this, [this] { _stop_capture(); });
            return;
        }
        // Drawn while the loop looks, so that the next change takes no longer
        // than a repaint; the pace counts from this change, never less.
        _upcoming = render_picture(int(_change_times.size()));
        const qint64 due_ns = now + qint64(_options.period_ms) * 1000000;
        const qint64 wait_ns = due_ns - _clock.nsecsElapsed();
        _next_change.start(int(std::max<qint64>(0, (wait_ns + 999999) / 1000000)));
    }

    void _stop_capture()
    {
        _at_end = read_process_figures();
        _core.capture().stop_capture();
        _stopped_ns = _clock.nsecsElapsed();
        _wait_for_loop();
    }

    // The last file may still be on its way: its loop is done only when it
    // has ended, and its report follows on the event queue.
    void _wait_for_loop()
    {
        if (_core.capture().stop_all_loops(std::chrono::milliseconds(0))) {
            QTimer::singleShot(200, this, [this] { _finish(); });
            return;
        }
        if (_clock.nsecsElapsed() - _stopped_ns > qint64(loop_end_limit_ms) * 1000000) {
            _troubles
                << QStringLiteral("the monitoring loop had not ended %1 ms after the stop").arg(loop_end_limit_ms);
            _finish();
            return;
        }
        QTimer::singleShot(loop_end_poll_ms, this, [this] { _wait_for_loop(); });
    }

    void _finish()
    {
        _after_stop = read_process_figures();
        _window.hide();
        const int changes = int(_change_times.size()) - 1;
        const int captures = _core.capture().captures();
        std::printf("\nChecking the files against the %d pictures shown...\n", changes + 1);
        std::fflush(stdout);
        const FolderCheck check = check_folder(_folder, changes + 1);
        _status = _report(changes, captures, check) ? 0 : 1;
        QCoreApplication::exit(_status);
    }

    bool _report(int changes, int captures, const FolderCheck& check) const
    {
        int missed = 0;
        int repeated = 0;
        int extra_files = check.files_of_picture.empty() ? 0 : check.files_of_picture[0];
        for (std::size_t number = 1; number < check.files_of_picture.size(); ++number) {
            const int files = check.files_of_picture[number];
            if (files == 0)
                ++missed;
            else if (files > 1) {
                ++repeated;
                extra_files += files - 1;
            }
        }
        int reported_missing = 0;
        for (auto it = _reported.cbegin(); it != _reported.cend(); ++it) {
            if (!QFileInfo::exists(QDir(_folder).filePath(it.key())))
                ++reported_missing;
        }

        std::vector<double> gaps;
        for (std::size_t i = 2; i < _change_times.size(); ++i)
            gaps.push_back(double(_change_times[i] - _change_times[i - 1]) / 1e6);
        std::vector<double> latencies;
        for (auto it = check.picture_of_file.cbegin(); it != check.picture_of_file.cend(); ++it) {
            const auto reported = _reported.constFind(it.key());
            if (reported != _reported.cend() && it.value() > 0)
                latencies.push_back(double(reported.value() - _change_times[std::size_t(it.value())]) / 1e6);
        }
        const double changing_s
            = _change_times.size() > 1 ? double(_change_times.back() - _first_change_ns) / 1e9 : 0.0;

        std::printf("\nSoak run of automatic capture: area %s, sensitivity 50%%, min interval 0 s, folder %s\n",
            qPrintable(watched_text), qPrintable(_folder));
        std::printf("  changing for %.1f s at one change every %d ms or more\n", changing_s, _options.period_ms);
        if (!gaps.empty())
            std::printf("  gaps between changes: min %.1f ms, median %.1f ms, max %.1f ms\n", percentile(gaps, 0.0),
                percentile(gaps, 0.5), percentile(gaps, 1.0));
        std::printf("  changes made                          %6d\n", changes);
        std::printf("  files written                         %6d\n", check.files);
        std::printf("  files that do not decode as PNG       %6d\n", check.undecodable);
        std::printf("  files unlike every picture shown      %6d\n", check.unlike_every_picture);
        std::printf("  changes with no file                  %6d\n", missed);
        std::printf("  changes with more than one file       %6d  (%d files too many, picture before the first "
                    "change included)\n",
            repeated, extra_files);
        std::printf("  screenshots counted by the controller %6d\n", captures);
        std::printf("  screenshots reported                  %6d  (%d of them not in the folder)\n",
            int(_reported.size()), reported_missing);
        std::printf("  other entries left in the folder      %6d\n", check.other_entries);
        if (!latencies.empty())
            std::printf("  change to report: median %.1f ms, 99th percentile %.1f ms, max %.1f ms\n",
                percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0));
        std::printf("\n                  capturing, start  capturing, end  after stop\n");
        std::printf("  RSS (kB)          %16ld  %14ld  %10ld\n", _at_start.rss_kb, _at_end.rss_kb, _after_stop.rss_kb);
        std::printf("  threads           %16d  %14d  %10d\n", _at_start.threads, _at_end.threads, _after_stop.threads);
        std::printf(
            "  open fds          %16d  %14d  %10d\n", _at_start.open_fds, _at_end.open_fds, _after_stop.open_fds);
        std::printf("  RSS (kB) while capturing, at the start and each tenth:");
        for (const long rss : _rss_by_tenth)
            std::printf(" %ld", rss);
        std::printf("\n");

        QStringList faults;
        if (check.files != changes)
            faults << QStringLiteral("%1 files for %2 changes").arg(check.files).arg(changes);
        if (check.undecodable)
            faults << QStringLiteral("%1 files do not decode").arg(check.undecodable);
        if (check.unlike_every_picture)
            faults << QStringLiteral("%1 files show no picture that was shown").arg(check.unlike_every_picture);
        if (missed)
            faults << QStringLiteral("%1 changes gave no file").arg(missed);
        if (extra_files)
            faults << QStringLiteral("%1 files repeat a picture").arg(extra_files);
        if (captures != check.files)
            faults
                << QStringLiteral("the controller counted %1 screenshots for %2 files").arg(captures).arg(check.files);
        if (int(_reported.size()) != check.files || reported_missing)
            faults << QStringLiteral("%1 screenshots reported for %2 files, %3 of them missing")
                          .arg(_reported.size())
                          .arg(check.files)
                          .arg(reported_missing);
        if (check.other_entries)
            faults << QStringLiteral("%1 other entries in the folder").arg(check.other_entries);
        // While capturing, the same one loop runs at the start and at the
        // end: a thread or a descriptor more is one that a change left behind.
        if (_at_end.threads != _at_start.threads)
            faults << QStringLiteral("threads went from %1 to %2").arg(_at_start.threads).arg(_at_end.threads);
        if (_at_end.open_fds != _at_start.open_fds)
            faults << QStringLiteral("open fds went from %1 to %2").arg(_at_start.open_fds).arg(_at_end.open_fds);
        faults << _troubles;

        const int shown = 10;
        for (int i = 0; i < std::min<int>(shown, check.examples.size()); ++i)
            std::printf("  %s\n", qPrintable(check.examples[i]));
        if (check.examples.size() > shown)
            std::printf("  ... and %d more\n", int(check.examples.size()) - shown);
        if (faults.isEmpty()) {
            std::printf("\nResult: PASS, every change gave exactly one file showing it\n");
            return true;
        }
        std::printf("\nResult: FAIL\n");
        for (const QString& fault : faults)
            std::printf("  - %s\n", qPrintable(fault));
        return false;
    }

    const SoakOptions _options;
    const QString _folder;
    ApplicationCore _core;
    PictureWindow _window;
    QTimer _next_change;
    QElapsedTimer _clock;
    QImage _upcoming;
    // When each picture went on screen, by number.
    std::vector<qint64> _change_times;
    qint64 _first_change_ns = 0;
    qint64 _stopped_ns = 0;
    // File name to when its screenshot was reported.
    QHash<QString, qint64> _reported;
    QStringList _troubles;
    std::vector<long> _rss_by_tenth;
    ProcessFigures _at_start;
    ProcessFigures _at_end;
    ProcessFigures _after_stop;
    int _status = 2;
};

std::optional<SoakOptions> parse_options(const QCoreApplication& application)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Changes the whole watched area at a steady pace while automatic capture runs, then checks every file."));
    parser.addHelpOption();
    const QCommandLineOption minutes(
        QStringLiteral("minutes"), QStringLiteral("How long to change the area (fractions allowed)."), "minutes", "10");
    const QCommandLineOption period(
        QStringLiteral("period-ms"), QStringLiteral("Time from one change to the next."), "ms", "157");
    const QCommandLineOption folder(QStringLiteral("folder"),
        QStringLiteral("Empty folder for the screenshots; a temporary one by default."), "folder");
    parser.addOptions({ minutes, period, folder });
    parser.process(application);

    SoakOptions options;
    bool valid_minutes = false;
    bool valid_period = false;
    options.minutes = parser.value(minutes).toDouble(&valid_minutes);
    options.period_ms = parser.value(period).toInt(&valid_period);
    options.folder = parser.value(folder);
    if (!valid_minutes || !(options.minutes > 0.0) || !std::isfinite(options.minutes)) {
        std::fprintf(stderr, "--minutes takes a number above 0\n");
        return std::nullopt;
    }
    if (!valid_period || options.period_ms < 1) {
        std::fprintf(stderr, "--period-ms takes a whole number above 0\n");
        return std::nullopt;
    }
    return options;
}

} // namespace

int main(int argc, char* argv[])
{
    EngineLog::install_message_handler();
    QApplication application(argc, argv);
    const std::optional<SoakOptions> options = parse_options(application);
    if (!options)
        return 2;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "The soak run needs an X server (DISPLAY); Qt runs on \"%s\"\n",
            qPrintable(QGuiApplication::platformName()));
        return 2;
    }
    if (!QGuiApplication::primaryScreen()->geometry().contains(watched)) {
        std::fprintf(stderr, "The screen is smaller than the watched area %s\n", qPrintable(watched_text));
        return 2;
    }

    std::optional<QTemporaryDir> temporary_folder;
    QString folder = options->folder;
    if (folder.isEmpty()) {
        temporary_folder.emplace(QDir::temp().filePath(QStringLiteral("tarnwick-soak-XXXXXX")));
        if (!temporary_folder->isValid()) {
            std::fprintf(stderr, "No temporary folder: %s\n", qPrintable(temporary_folder->errorString()));
            return 2;
        }
        folder = temporary_folder->path();
    } else {
        // Files from before would count against this run.
        if (!QDir().mkpath(folder) || !QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            std::fprintf(stderr, "--folder must be an empty folder or one that can be made: %s\n", qPrintable(folder));
            return 2;
        }
    }
    QTemporaryDir settings_folder;
    SettingsManager store(settings_folder.filePath(QStringLiteral("settings.json")));

    int status = 2;
    {
        SoakRun run(*options, folder, store);
        QTimer::singleShot(0, &run, [&run] { run.begin(); });
        application.exec();
        status = run.status();
    }
    if (status != 0 && temporary_folder) {
        // The files of a failed run are the evidence.
        temporary_folder->setAutoRemove(false);
        std::printf("The files are kept in %s\n", qPrintable(folder));
    }
    return status;
}
