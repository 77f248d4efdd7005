#include "ui/main_window.h"

#include "utils/number_format.h"
#include "utils/screen_capture.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// value × scale milliseconds, truncated toward zero, as a GUI timer takes it.
// what names the field in the reason, e.g. "an interval of 2.5 seconds".
int timer_milliseconds(double value, double scale, const std::string& what)
{
    const double milliseconds = std::trunc(value * scale);
    if (milliseconds < 0)
        throw std::invalid_argument(what + " is negative");
    if (milliseconds > double(std::numeric_limits<int>::max()))
        throw std::invalid_argument(what + " is too long");
    return int(milliseconds);
}

void stop_and_drop(QTimer*& timer)
{
    if (!timer)
        return;
    timer->stop();
    // The timer may be the one whose timeout is being handled right now.
    timer->deleteLater();
    timer = nullptr;
}

} // namespace

void MainWindow::start_intermittent()
{
    const QString save_path = save_path_input->text();
    const QString screenshot_area = screenshot_area_input->text();
    if (_is_missing(save_path, QStringLiteral("a save path"))
        || _is_missing(screenshot_area, QStringLiteral("a screenshot area")))
        return;

    try {
        const double interval = NumberFormat::parse(interval_input->text());
        const double duration = NumberFormat::parse(duration_input->text());
        const std::string interval_text
            = "an interval of " + NumberFormat::display(interval).toStdString() + " seconds";
        const int period = timer_milliseconds(interval, 1000.0, interval_text);
        // A 0 ms period would fire on every pass of the event loop.
        if (period == 0)
            throw std::invalid_argument(interval_text + " is shorter than a millisecond");
        const int length = timer_milliseconds(
            duration, 60.0 * 1000.0, "a duration of " + NumberFormat::display(duration).toStdString() + " minutes");

        if (!screen_capture) {
            const auto engine = std::make_shared<ScreenCapture>(save_path, sensitivity_slider->value());
            engine->set_screenshot_area(screenshot_area);
            engine->on_screenshot
                = _engine_registry.relay([this](const QString& path) { _handle_screenshot_taken(path); });
            screen_capture = engine;
        }
        intermittent_running = true;

        stop_and_drop(intermittent_timer);
        intermittent_timer = new QTimer(this);
        connect(intermittent_timer, &QTimer::timeout, this, &MainWindow::_take_intermittent_shot);
        intermittent_timer->start(period);

        // Each run has its own deadline; a stop withdraws it, so that it can
        // never end a later run.
        stop_and_drop(_intermittent_deadline);
        _intermittent_deadline = new QTimer(this);
        _intermittent_deadline->setSingleShot(true);
        connect(_intermittent_deadline, &QTimer::timeout, this, &MainWindow::stop_intermittent);
        _intermittent_deadline->start(length);

        start_intermittent_button->setEnabled(false);
        stop_intermittent_button->setEnabled(true);
        _log_event(QStringLiteral("Started intermittent capture: every %1s for %2 minutes")
                       .arg(NumberFormat::display(interval), NumberFormat::display(duration)));
    } catch (const std::exception& error) {
        QMessageBox::critical(this, QStringLiteral("Error"),
            QStringLiteral("Failed to start intermittent capture: %1").arg(QString::fromUtf8(error.what())));
        stop_intermittent();
    }
}

void MainWindow::stop_intermittent()
{
    stop_and_drop(intermittent_timer);
    stop_and_drop(_intermittent_deadline);
    intermittent_running = false;
    start_intermittent_button->setEnabled(true);
    stop_intermittent_button->setEnabled(false);
    _log_event(QStringLiteral("Stopped intermittent capture"));
}

void MainWindow::_take_intermittent_shot()
{
    // The result is not looked at: the engine's callback counts the file.
    if (intermittent_running && screen_capture)
        screen_capture->capture_screenshot();
}
