#include "ui/main_window.h"

void MainWindow::update_profile_list() {}
void MainWindow::load_profile(const QString&) {}
void MainWindow::load_current_profile() {}
void MainWindow::load_profile_data(const Profile&) {}
Profile MainWindow::_get_current_settings() { return Profile::object(); }
void MainWindow::new_profile() {}
void MainWindow::save_profile() {}
void MainWindow::delete_profile() {}
