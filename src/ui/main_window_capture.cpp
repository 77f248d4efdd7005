#include "ui/main_window.h"

void MainWindow::start_capture() {}
void MainWindow::stop_capture() {}
void MainWindow::pause_capture() {}
void MainWindow::_update_timer() {}
void MainWindow::_update_timer_display() {}
void MainWindow::_handle_sensitivity_change(int) {}
void MainWindow::_handle_screenshot_taken(const QString&) {}
