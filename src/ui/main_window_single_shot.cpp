/*
 * Takes one screenshot on demand, using the save path and area typed in the window. Both fields
 * are checked first, then a temporary engine captures, and a returned path raises the capture
 * count. A missing path and an exception each end in a message box. It reads widgets and opens
 * dialogs, so it must run on the GUI thread.
 */
#include "ui/main_window.h"

#include "utils/screen_capture.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include <exception>
#include <memory>

void MainWindow::single_shot()
{
    _log_event(QStringLiteral("single_shot method triggered"));
    try {
        const QString save_path = save_path_input->text();
        const QString screenshot_area = screenshot_area_input->text();
        _log_event(QStringLiteral("Save path: %1").arg(save_path));
        _log_event(QStringLiteral("Screenshot area: %1").arg(screenshot_area));

        // This test only writes the log line; the return depends on _is_missing(), which comes
        // before any engine is created.
        if (save_path.isEmpty())
            _log_event(QStringLiteral("Error: No save path set"));
        if (_is_missing(save_path, QStringLiteral("a save path")))
            return;
        if (screenshot_area.isEmpty())
            _log_event(QStringLiteral("Error: No screenshot area set"));
        if (_is_missing(screenshot_area, QStringLiteral("a screenshot area")))
            return;

        // Declared outside the block so that the result outlives the engine, whose grabber is then
        // closed before a message box can hold things up.
        std::optional<QString> path;
        {
            // A private engine, apart from the engine slot; its grabber
            // closes when this block ends.
            _log_event(QStringLiteral("Creating ScreenCapture instance"));
            const auto capture = std::make_shared<ScreenCapture>(save_path);
            capture->set_screenshot_area(screenshot_area);
            _log_event(QStringLiteral("Attempting to capture screenshot"));
            path = capture->capture_screenshot();
        }

        // An empty result is a failure without an exception: there is no reason to show, and the
        // count stays as it was.
        if (path) {
            _log_event(QStringLiteral("Screenshot captured successfully: %1").arg(*path));
            _set_captures(_captures() + 1);
        } else {
            _log_event(QStringLiteral("Screenshot capture failed - no filename returned"));
            QMessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("Failed to capture screenshot."));
        }
    } catch (const std::exception& error) {
        const QString reason = QString::fromUtf8(error.what());
        _log_event(QStringLiteral("Error in single_shot: %1").arg(reason));
        // Here the exception supplies a reason, so the box can show it.
        QMessageBox::critical(
            this, QStringLiteral("Error"), QStringLiteral("Failed to capture screenshot: %1").arg(reason));
    }
}
