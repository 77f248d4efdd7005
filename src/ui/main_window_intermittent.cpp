#include "ui/main_window.h"

void MainWindow::start_intermittent() {}
void MainWindow::stop_intermittent() {}
void MainWindow::_take_intermittent_shot() {}
