#include "ui/main_window.h"

void MainWindow::single_shot() {}
