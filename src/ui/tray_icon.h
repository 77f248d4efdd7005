#pragma once

#include "core/capture_state.h"

#include <QObject>

#include <memory>

class ApplicationCore;
class MainWindow;
class QAction;
class QMenu;
class QSystemTrayIcon;

// The window's controls in the desktop's tray, where it has one: an icon
// that shows whether capture is idle, watching or paused, and a menu that
// presses the window's buttons. Where no tray is running the icon simply
// does not appear; Qt shows it once a tray starts.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    TrayIcon(ApplicationCore& core, MainWindow& window, QObject* parent = nullptr);
    ~TrayIcon() override;

    QSystemTrayIcon& icon() { return *_icon; }
    QMenu& menu() { return *_menu; }

    // "idle", "watching" or "paused", with the number of screenshots.
    static QString tooltip(CaptureState state, int captures);

private:
    void _show_state();

    ApplicationCore& _core;
    MainWindow& _window;
    // A menu is a widget and takes no QObject parent.
    std::unique_ptr<QMenu> _menu;
    QSystemTrayIcon* _icon = nullptr;
    QAction* _start_action = nullptr;
    QAction* _stop_action = nullptr;
    QAction* _pause_action = nullptr;
};
