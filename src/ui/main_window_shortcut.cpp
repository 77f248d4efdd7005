#include "ui/main_window.h"

#include "platform/keyboard_listener.h"

void MainWindow::_connect_shortcut_controls() {}
void MainWindow::_update_shortcut_label() {}
void MainWindow::_setup_keyboard_shortcut() {}
void MainWindow::_setup_keyboard_listener() {}
void MainWindow::_on_key_press(const KeyEvent&) {}
void MainWindow::_on_key_release(const KeyEvent&) {}
bool MainWindow::_is_shortcut_match(const QString&) { return false; }
void MainWindow::_toggle_shortcut_capture(bool) {}
void MainWindow::_trigger_single_shot() {}
