#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A headless Wayland desktop whose screen can be shared, as a desktop offers
// it: a private session bus, PipeWire with WirePlumber, sway on a virtual
// 1920x1080 output, and the screen-cast portal (support/wayland/session.sh).
// Started once for a test executable, ended on destruction. Its chooser
// records each time a user would have been asked to pick the screen.
class WaylandSession
{
public:
    WaylandSession() = default;
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;
    ~WaylandSession();

    // What this machine lacks for the desktop, in one line ("missing sway
    // (package sway), ..."); empty when it lacks nothing.
    static QString missing();

    // Starts it, showing colour, and points this process at it: the session
    // bus, the runtime folder and the Wayland display of the environment are
    // then its own. Call before anything uses the session bus. False, with
    // error set, when it did not start.
    bool start(const QString& colour, QString* error);
    void stop();

    // Fills the whole screen with one colour ("#rrggbb"); returns once it is shown.
    bool colour(const QString& colour);
    // Shows a picture file stretched over the whole screen; returns once it is shown.
    bool image(const QString& file);
    // Draws the same picture again, so that the compositor sends a frame.
    bool redraw();
    // While on, the chooser refuses, as a user who closes the dialog.
    bool refuse(bool on);
    // How many times a user would have been asked to pick the screen.
    int chooser_calls() const;
    // When the last picture shown replaced the one before, in wall-clock
    // seconds since the epoch; 0 when none has been replaced.
    double shown_at() const;
    // The process id of one of the desktop's parts ("sway", "portal-wlr",
    // "pipewire", ...); 0 when it is not running.
    long pid_of(const QString& part) const;

private:
    bool _run(const QStringList& arguments, QString* output = nullptr, QString* error = nullptr) const;

    std::unique_ptr<QTemporaryDir> _dir;
    bool _started = false;
};
