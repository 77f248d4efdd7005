#pragma once

#include <QObject>
#include <QString>

#include <utility>
#include <vector>

class ApplicationCore;
class MainWindowControls;
class QLineEdit;
class QWidget;

// What the window does with its area fields: draws an area on the overlay
// ("Set", "Add Ignore Area"), outlines the areas ("Show Area"), clears the
// ignore areas, and checks that an area lies on the screen, with a sign
// beside each field and, before a capture, a box that offers to clip it.
class AreaActions : public QObject
{
    Q_OBJECT

public:
    // The overlays and boxes stand on window, which hides while an area is
    // drawn; the fields are the window's controls.
    AreaActions(QWidget& window, ApplicationCore& core, MainWindowControls& ui);

    // The buttons of the area rows, and the signs that follow each field as
    // it is typed, drawn or loaded, and as a screen comes or goes.
    void connect_controls();

    // kind is "screenshot", "monitor" or "ignore"; an ignore area drawn is
    // added to the others.
    void set_area(const QString& kind);
    void show_area();
    void clear_ignore_areas();

    // Refuses, with a box that offers to clip it, each area that reaches
    // past the screen; true when every one lies on it, as typed or clipped.
    // An empty field is the controllers' to report, in their own order.
    bool capture_areas_on_screen();
    // The same for the screenshot area alone, for Single Shot and
    // intermittent capture.
    bool screenshot_area_on_screen();

private:
    void _handle_area_selected(const QString& kind, int x1, int y1, int x2, int y2);
    void _show_window();
    void _check_area_fields();
    bool _areas_on_screen(const std::vector<std::pair<QLineEdit*, QString>>& areas);

    QWidget& _window;
    ApplicationCore& _core;
    MainWindowControls& _ui;
};
