/*
 * Turns a recording into saved slide pictures by setting up a RecordingReader and a
 * RecordingSlideFinder and running the finder. The constructor settles the options, choices before
 * profile, and checks the file, the area and the folder, so run() starts with a ready finder. The
 * finder's callbacks pass through lambdas that keep the list of saved paths and call the public
 * hooks when set. remark() depends on the reader's state and the stop flag that run() leaves
 * behind, so it belongs after run().
 */
#include "core/slide_extraction.h"

#include "core/capture_request.h"
#include "utils/number_format.h"
#include "utils/recording_reader.h"
#include "utils/recording_slide_finder.h"
#include "utils/repeat_filter.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

std::runtime_error failure(const QString& line)
{
    return std::runtime_error(line.toStdString());
}

} // namespace

SlideExtraction::SlideExtraction(const QString& recording, const CaptureRequest& profile, const Choices& choices)
    : _recording(recording)
{
    RecordingSlideFinder::Options options;
    ChangeDetector::Settings& rules = options.rules;
    rules.sensitivity = choices.sensitivity.value_or(profile.sensitivity) / 100.0;
    rules.still_time = default_wait;
    // A wait chosen for this recording wins even at zero; the profile's still time counts only
    // when its waiting is on and the value is above zero, and otherwise default_wait stays.
    if (choices.wait) {
        rules.still_time = *choices.wait;
    } else if (profile.wait_until_still) {
        try {
            if (NumberFormat::parse(profile.still_time) > 0.0)
                rules.still_time = NumberFormat::parse(profile.still_time);
        } catch (const std::invalid_argument&) {
            // A profile's still time that is not a number is the window's
            // to report; the recording waits the usual time.
        }
    }
    // Nobody saw the recording's first slide before it started, as one sees
    // the screen before pressing Start: it is a slide like the others.
    rules.save_first_picture = true;
    if (choices.skip_repeats || profile.skip_repeats)
        rules.repeats = std::make_shared<RepeatFilter>(RepeatFilter::recording_tolerance);
    // Measured on H.264 at its default quality: a still slide flickers in up
    // to 0.09 % of its pixels from frame to frame, a bullet added is 0.5 %.
    rules.least_change = ChangeDetector::still_noise_floor;
    rules.ignore_moving = choices.ignore_moving || profile.ignore_moving;
    _folder = choices.folder.value_or(profile.save_path);
    options.folder = _folder;
    options.base_name = QFileInfo(recording).completeBaseName();

    try {
        _reader = std::make_unique<RecordingReader>(recording);
    } catch (const std::exception& error) {
        throw failure(QStringLiteral("Cannot read %1: %2").arg(recording, QString::fromUtf8(error.what())));
    }
    const QRect picture(QPoint(0, 0), _reader->frame_size());
    options.area = choices.area.value_or(picture);
    // QRect::right() is left + width - 1, so the message adds 1 to print the edge just past the
    // area: left 100 and width 200 print as 100 and 300.
    if (!picture.contains(options.area))
        throw failure(QStringLiteral("The area %1,%2,%3,%4 reaches past the recording's %5x%6 picture")
                          .arg(options.area.left())
                          .arg(options.area.top())
                          .arg(options.area.right() + 1)
                          .arg(options.area.bottom() + 1)
                          .arg(picture.width())
                          .arg(picture.height()));
    rules.area_size = options.area.size();
    for (const QRect& given : choices.ignore_areas) {
        // Moved into the area's own coordinates, then cut to it: with the area starting at x 100,
        // a rectangle from x 80 and 50 wide becomes -20 to 29 and keeps 0 to 29.
        const QRect ignored = given.translated(-options.area.topLeft()) & QRect(QPoint(0, 0), options.area.size());
        if (!ignored.isEmpty())
            rules.ignore_areas.push_back(ignored);
    }
    // Made after the checks, so an unreadable file or a bad area leaves no new folder behind.
    if (!QDir().mkpath(_folder))
        throw failure(QStringLiteral("Cannot make the folder %1").arg(_folder));

    // rules refers into options, which is moved away here, so every rule must be set before this
    // line.
    _finder = std::make_unique<RecordingSlideFinder>(*_reader, std::move(options));
    // The hooks are looked up at each call, so a caller may set them after construction; the path
    // is listed first, so saved() already holds it inside the hook.
    _finder->on_saved = [this](const QString& path) {
        _saved.append(path);
        if (on_saved)
            on_saved(path);
    };
    _finder->on_repeat = [this](const QString& earlier, double time) {
        if (on_repeat)
            on_repeat(earlier, time);
    };
    _finder->on_frame = [this](double time) {
        if (on_frame)
            on_frame(time);
    };
}

// Defined here because the unique_ptr members need the complete reader and finder types, which the
// header only declares.
SlideExtraction::~SlideExtraction() = default;

QString SlideExtraction::clock_text(double seconds)
{
    // Fractions are dropped: 3725.9 becomes 01:02:05.
    const qint64 whole = qint64(std::floor(std::max(0.0, seconds)));
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600, 2, 10, QLatin1Char('0'))
        .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString SlideExtraction::progress_text(double position, std::optional<double> duration, double speed)
{
    // The clamp keeps a position past the stated duration at 100%; 62 s of 606 s is 10.2 and shows
    // as 10%.
    QString text = duration && *duration > 0.0 ? QStringLiteral("%1% %2 of %3")
                                                     .arg(int(std::clamp(position / *duration * 100.0, 0.0, 100.0)))
                                                     .arg(clock_text(position), clock_text(*duration))
                                               : clock_text(position);
    if (speed > 0.0)
        text += QStringLiteral(", %1x real time").arg(speed, 0, 'f', 1);
    return text;
}

std::optional<double> SlideExtraction::duration() const
{
    return _reader->duration();
}

void SlideExtraction::run(const std::atomic<bool>& stop)
{
    try {
        _finder->run(stop);
    } catch (const std::exception& error) {
        throw failure(
            QStringLiteral("Cannot extract the slides of %1: %2").arg(_recording, QString::fromUtf8(error.what())));
    }
    _stopped = stop;
}

std::optional<QString> SlideExtraction::remark() const
{
    // An early end of decoding is told before damaged packets, and even after a cancel; damaged
    // packets are told only when the reading was not stopped.
    if (const std::optional<QString>& reason = _reader->stopped_early()) {
        const std::optional<double> length = duration();
        const QString where = length
            ? QStringLiteral("%1 of %2").arg(clock_text(_reader->time_reached()), clock_text(*length))
            : clock_text(_reader->time_reached());
        return QStringLiteral("Decoding stopped at %1: %2").arg(where, *reason);
    }
    if (_reader->damaged_packets() > 0 && !_stopped)
        return QStringLiteral("Passed over %1 damaged packets of the video").arg(_reader->damaged_packets());
    return std::nullopt;
}
