#include "cli/shot_command.h"

#include "cli/command_line.h"
#include "platform/platform_factory.h"
#include "platform/screen_grabber.h"
#include "utils/capture_region.h"
#include "utils/png_writer.h"
#include "utils/profile_form.h"
#include "utils/screenshot_file.h"
#include "utils/settings_manager.h"

#include <QDateTime>
#include <QDir>

#include <csignal>
#include <optional>
#include <stdexcept>

namespace {

// Holds back SIGINT and SIGTERM while a file is written and renamed: the
// signal then ends the process after the file is whole, and no temporary
// file is left behind by it.
class SignalsHeld
{
public:
    // Blocked signals are not dropped: they stay pending until the mask is restored.
    SignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGTERM);
        sigprocmask(SIG_BLOCK, &held, &_previous);
    }
    // Puts the earlier mask back rather than unblocking the two signals, so one that was blocked
    // before stays blocked. A pending signal is delivered here, before run prints the path.
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &_previous, nullptr); }
    // A copy would restore the mask a second time, perhaps while another object still holds the
    // signals.
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t _previous;
};

} // namespace

int ShotCommand::run(const CommandLineRequest& request, const QString& settings_file, std::FILE* out, std::FILE* err)
{
    const auto fail = [err](const QString& line) {
        std::fprintf(err, "%s\n", qUtf8Printable(line));
        return CommandLine::failure;
    };

    QString area = request.screenshot_area;
    QString folder = request.folder;
    if (area.isEmpty() || (folder.isEmpty() && request.output.isEmpty())) {
        const SettingsManager store(settings_file, SettingsManager::Access::read_only);
        if (!request.profile.isEmpty() && !store.get_profiles().contains(request.profile.toStdString()))
            return fail(QStringLiteral("No profile is named %1").arg(request.profile));
        const ProfileForm form = ProfileForm::from_profile(
            request.profile.isEmpty() ? store.get_profile() : store.get_profile(request.profile));
        if (area.isEmpty())
            area = form.screenshot_area;
        if (folder.isEmpty())
            folder = form.save_path;
    }

    QString problem;
    const std::optional<CaptureRegion> region = CaptureRegion::parse_area(QStringLiteral("screenshot"), area, problem);
    if (!region)
        return fail(problem);
    try {
        const std::unique_ptr<ScreenGrabber> grabber = PlatformFactory::create_screen_grabber();
        // The picture is used once: it goes to the file strip by strip as
        // the grabber hands it over, with no frame of its own, so that
        // packing one strip overlaps grabbing the next.
        const QRect area = region->to_rect();
        const auto write_png = [&grabber, &area](QIODevice& file) {
            std::optional<PngWriter> writer;
            grabber->grab_strips(area, [&writer, &file](const FrameRows& rows) {
                if (!writer)
                    writer.emplace(file, rows.width, rows.picture_height);
                writer->add_rows(rows);
            });
            if (!writer)
                throw std::runtime_error("the grabber gave no pixels");
            writer->finish();
        };
        QString path;
        {
            const SignalsHeld held;
            if (!request.output.isEmpty()) {
                ScreenshotFile::save_as(write_png, request.output);
                path = QDir::cleanPath(QDir::current().absoluteFilePath(request.output));
            } else {
                if (!QDir().mkpath(folder))
                    throw std::runtime_error("could not create folder " + folder.toStdString());
                path = ScreenshotFile::save(
                    write_png, folder, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
            }
        }
        std::fprintf(out, "%s\n", qUtf8Printable(path));
        std::fflush(out);
        return CommandLine::success;
    } catch (const std::exception& error) {
        return fail(QStringLiteral("Failed to take the screenshot: %1").arg(QString::fromUtf8(error.what())));
    }
}
