#include "ui/main_window.h"

void MainWindow::set_area(const QString&) {}
void MainWindow::show_area() {}
void MainWindow::_handle_area_selected(const QString&, int, int, int, int) {}
void MainWindow::_handle_selection_cancelled() {}
