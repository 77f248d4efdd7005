#include "cli/extract_command.h"

#include "cli/command_line.h"
#include "cli/termination_signals.h"
#include "core/capture_request.h"
#include "utils/capture_region.h"
#include "utils/number_format.h"
#include "utils/profile_form.h"
#include "utils/recording_reader.h"
#include "utils/recording_slide_finder.h"
#include "utils/repeat_filter.h"
#include "utils/settings_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

#include <unistd.h>

namespace {

// A recording's transitions are frames to skip: its slides always wait to
// be still, this long when the profile does not say.
constexpr double default_wait = 1.0;

QString clock_text(double seconds)
{
    const qint64 whole = qint64(std::floor(std::max(0.0, seconds)));
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600, 2, 10, QLatin1Char('0'))
        .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

ExtractCommand::ExtractCommand(
    const CommandLineRequest& request, const QString& settings_file, std::FILE* out, std::FILE* err)
    : _request(request)
    , _settings_file(settings_file)
    , _out(out)
    , _err(err)
    , _progress(::isatty(::fileno(err)) == 1)
{
}

int ExtractCommand::_fail(const QString& line)
{
    _say(line);
    return CommandLine::failure;
}

void ExtractCommand::_say(const QString& line)
{
    _clear_progress();
    std::fprintf(_err, "%s\n", qUtf8Printable(line));
    std::fflush(_err);
}

void ExtractCommand::_show_progress(double time)
{
    const Clock::time_point now = Clock::now();
    // A terminal redrawn for every frame would cost more than the decoding.
    if (_progress_shown && now - _progress_time < std::chrono::milliseconds(250))
        return;
    _progress_time = now;
    const double elapsed = std::chrono::duration<double>(now - _started).count();
    QString line;
    if (_duration && *_duration > 0.0)
        line = QStringLiteral("%1% %2 of %3")
                   .arg(int(std::clamp(time / *_duration * 100.0, 0.0, 100.0)))
                   .arg(clock_text(time), clock_text(*_duration));
    else
        line = clock_text(time);
    if (elapsed > 0.0)
        line += QStringLiteral(", %1x real time").arg(time / elapsed, 0, 'f', 1);
    std::fprintf(_err, "\r\033[K%s", qUtf8Printable(line));
    std::fflush(_err);
    _progress_shown = true;
}

void ExtractCommand::_clear_progress()
{
    if (!_progress_shown)
        return;
    std::fputs("\r\033[K", _err);
    _progress_shown = false;
}

int ExtractCommand::run()
{
    const SettingsManager store(_settings_file, SettingsManager::Access::read_only);
    if (!_request.profile.isEmpty() && !store.get_profiles().contains(_request.profile.toStdString()))
        return _fail(QStringLiteral("No profile is named %1").arg(_request.profile));
    const CaptureRequest profile = CaptureRequest::from_form(ProfileForm::from_profile(
        _request.profile.isEmpty() ? store.get_profile() : store.get_profile(_request.profile)));

    RecordingSlideFinder::Options options;
    ChangeDetector::Settings& rules = options.rules;
    rules.sensitivity = (_request.sensitivity.isEmpty() ? profile.sensitivity : _request.sensitivity.toInt()) / 100.0;
    rules.still_time = default_wait;
    try {
        if (!_request.wait.isEmpty())
            rules.still_time = NumberFormat::parse(_request.wait);
        else if (profile.wait_until_still && NumberFormat::parse(profile.still_time) > 0.0)
            rules.still_time = NumberFormat::parse(profile.still_time);
    } catch (const std::invalid_argument&) {
        // A profile's still time that is not a number is the window's to
        // report; the recording waits the usual time.
    }
    // Nobody saw the recording's first slide before it started, as one sees
    // the screen before pressing Start: it is a slide like the others.
    rules.save_first_picture = true;
    if (_request.skip_repeats || profile.skip_repeats)
        rules.repeats = std::make_shared<RepeatFilter>();
    options.folder = _request.folder.isEmpty() ? profile.save_path : _request.folder;
    options.base_name = QFileInfo(_request.recording).completeBaseName();

    std::optional<RecordingReader> reader;
    try {
        reader.emplace(_request.recording);
    } catch (const std::exception& error) {
        return _fail(QStringLiteral("Cannot read %1: %2").arg(_request.recording, QString::fromUtf8(error.what())));
    }
    const QRect picture(QPoint(0, 0), reader->frame_size());
    options.area = picture;
    if (!_request.screenshot_area.isEmpty())
        options.area = CaptureRegion::from_area_text(_request.screenshot_area)->to_rect();
    if (!picture.contains(options.area))
        return _fail(QStringLiteral("The area %1 reaches past the recording's %2x%3 picture")
                         .arg(_request.screenshot_area)
                         .arg(picture.width())
                         .arg(picture.height()));
    rules.area_size = options.area.size();
    for (const QString& text : _request.ignore_areas) {
        // From the watched part's corner; what lies outside it has no effect.
        const QRect ignored = CaptureRegion::from_area_text(text)->to_rect().translated(-options.area.topLeft())
            & QRect(QPoint(0, 0), options.area.size());
        if (!ignored.isEmpty())
            rules.ignore_areas.push_back(ignored);
    }
    if (!QDir().mkpath(options.folder))
        return _fail(QStringLiteral("Cannot make the folder %1").arg(options.folder));

    RecordingSlideFinder finder(*reader, std::move(options));
    finder.on_saved = [this](const QString& path) {
        _clear_progress();
        std::fprintf(_out, "%s\n", qUtf8Printable(path));
        std::fflush(_out);
    };
    finder.on_repeat = [this](const QString& earlier, double time) {
        _say(QStringLiteral("Skipped repeat of %1 at %2").arg(earlier, clock_text(time)));
    };
    _duration = reader->duration();
    _started = Clock::now();
    if (_progress)
        finder.on_frame = [this](double time) { _show_progress(time); };

    std::optional<QString> failure;
    TerminationSignals termination;
    connect(&termination, &TerminationSignals::received, this, [this] { _stop = true; });
    std::thread reading([this, &finder, &failure] {
        try {
            finder.run(_stop);
        } catch (const std::exception& error) {
            failure = QStringLiteral("Cannot extract the slides of %1: %2")
                          .arg(_request.recording, QString::fromUtf8(error.what()));
        }
        QMetaObject::invokeMethod(
            this, [] { QCoreApplication::exit(); }, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    reading.join();

    _clear_progress();
    if (failure)
        return _fail(*failure);
    if (const std::optional<QString>& reason = reader->stopped_early()) {
        const QString where = _duration
            ? QStringLiteral("%1 of %2").arg(clock_text(reader->time_reached()), clock_text(*_duration))
            : clock_text(reader->time_reached());
        _say(QStringLiteral("Decoding stopped at %1: %2").arg(where, *reason));
    } else if (reader->damaged_packets() > 0 && !_stop) {
        _say(QStringLiteral("Passed over %1 damaged packets of the video").arg(reader->damaged_packets()));
    }
    return CommandLine::success;
}
