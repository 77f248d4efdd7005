/*
 * Runs one automatic capture from the form's fields. start_capture builds an engine from them,
 * hands it to the loop and starts the countdown, and stop_capture undoes this and puts the buttons
 * back. Pausing, the one-second countdown and a move of the sensitivity slider all work on the
 * same shared state: screen_capture, auto_stop_timer and time_remaining. A null screen_capture
 * means that there is no run, and the Pause button's text tells whether a run is paused.
 */
#include "ui/main_window.h"

#include "ui/countdown.h"
#include "utils/number_format.h"
#include "utils/screen_capture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <exception>
#include <memory>

void MainWindow::start_capture()
{
    const QString save_path = save_path_input->text();
    const QString screenshot_area = screenshot_area_input->text();
    const QString monitor_area = monitor_area_input->text();
    // The checks stop at the first field that is missing, before any engine is made or any button
    // changed.
    if (_is_missing(save_path, QStringLiteral("a save path"))
        || _is_missing(screenshot_area, QStringLiteral("a screenshot area"))
        || _is_missing(monitor_area, QStringLiteral("a monitor area")))
        return;

    try {
        const int sensitivity = sensitivity_slider->value();
        const auto engine = std::make_shared<ScreenCapture>(save_path, sensitivity);
        engine->set_screenshot_area(screenshot_area);
        engine->set_monitor_area(monitor_area);
        // The loop calls back on its own thread; the counter is the GUI
        // thread's, so the notification crosses over as a queued call.
        engine->on_screenshot = _engine_registry.relay([this](const QString& path) { _handle_screenshot_taken(path); });
        screen_capture = engine;

        const double min_interval = NumberFormat::parse(min_interval_input->text());
        monitor_thread = _engine_registry.start_loop(engine, min_interval);

        if (auto_stop_check->isChecked()) {
            time_remaining = Countdown::seconds_for_minutes(NumberFormat::parse(stop_after_input->text()));
            // The timer is made once and reused by later runs, so its timeout is connected once; a
            // second connection would take two seconds off at each tick.
            if (!auto_stop_timer) {
                auto_stop_timer = new QTimer(this);
                connect(auto_stop_timer, &QTimer::timeout, this, &MainWindow::_update_timer);
            }
            _update_timer_display();
            auto_stop_timer->start(1000);
        }

        start_button->setEnabled(false);
        stop_button->setEnabled(true);
        pause_button->setEnabled(true);
        pause_button->setText(QStringLiteral("Pause"));

        _log_event(QStringLiteral("Started monitoring with sensitivity %1% and min interval %2s")
                       .arg(sensitivity)
                       .arg(NumberFormat::display(min_interval)));
        _log_event(QStringLiteral("Monitor area: %1").arg(monitor_area));
        _log_event(QStringLiteral("Screenshot area: %1").arg(screenshot_area));
    } catch (const std::exception& error) {
        QMessageBox::critical(this, QStringLiteral("Error"),
            QStringLiteral("Failed to start capture: %1").arg(QString::fromUtf8(error.what())));
        // The failure may come after screen_capture was set or the loop started, so the
        // half-started run is undone the same way as a normal stop.
        stop_capture();
    }
}

void MainWindow::stop_capture()
{
    if (screen_capture) {
        screen_capture->stop_monitoring();
        screen_capture.reset();
    }
    // The thread ends by itself within one loop iteration.
    monitor_thread.reset();
    if (auto_stop_timer)
        auto_stop_timer->stop();
    time_left_label->setText(QStringLiteral("Time left: --:--:--"));

    start_button->setEnabled(true);
    stop_button->setEnabled(false);
    pause_button->setEnabled(false);
    pause_button->setText(QStringLiteral("Pause"));
    _log_event(QStringLiteral("Stopped monitoring"));
}

void MainWindow::pause_capture()
{
    if (!screen_capture)
        return;
    if (pause_button->text() == QLatin1String("Pause")) {
        screen_capture->pause_monitoring();
        if (auto_stop_timer)
            auto_stop_timer->stop();
        pause_button->setText(QStringLiteral("Resume"));
        _log_event(QStringLiteral("Monitoring paused"));
    } else {
        screen_capture->resume_monitoring();
        // Stopping the timer left time_remaining alone, so the countdown goes on from the second
        // at which it was paused.
        if (auto_stop_check->isChecked() && time_remaining > 0 && auto_stop_timer)
            auto_stop_timer->start(1000);
        pause_button->setText(QStringLiteral("Pause"));
        _log_event(QStringLiteral("Monitoring resumed"));
    }
}

// Takes one second off per tick. On the step from 1 to 0 the capture is stopped first, which also
// stops this timer, and only then may the window close.
void MainWindow::_update_timer()
{
    if (time_remaining <= 0)
        return;
    --time_remaining;
    _update_timer_display();
    if (time_remaining == 0) {
        stop_capture();
        if (close_on_finish_check->isChecked())
            close();
    }
}

void MainWindow::_update_timer_display()
{
    time_left_label->setText(Countdown::display(time_remaining));
}

void MainWindow::_handle_sensitivity_change(int value)
{
    sensitivity_label->setText(QStringLiteral("%1%").arg(value));
    if (!screen_capture || !screen_capture->_running || screen_capture->_paused)
        return;

    // A new engine takes the new value; the countdown goes on where it was.
    const int remembered = time_remaining;
    const bool auto_stop = auto_stop_check->isChecked();
    stop_capture();
    start_capture();
    if (auto_stop) {
        // start_capture has just filled time_remaining from the minutes field; with 90 seconds
        // left before the restart, this puts the 90 back.
        time_remaining = remembered;
        _update_timer_display();
        if (auto_stop_timer)
            auto_stop_timer->start(1000);
    }
}

// Reached through the relay that start_capture installs, so it may touch widgets directly. The
// count carries on from run to run, as neither starting nor stopping sets it back.
void MainWindow::_handle_screenshot_taken(const QString& path)
{
    _set_captures(_captures() + 1);
    _log_event(QStringLiteral("Screenshot taken: %1").arg(path));
}
