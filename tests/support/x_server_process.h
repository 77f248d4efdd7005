#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

// An X server of the test's own (Xvfb on a display number it picks itself),
// for what the shared one must not show: a missing extension, a server that
// goes away. Ended on destruction.
class XServerProcess
{
public:
    XServerProcess() = default;
    XServerProcess(const XServerProcess&) = delete;
    XServerProcess& operator=(const XServerProcess&) = delete;
    ~XServerProcess();

    // Starts Xvfb with the given extra arguments (such as "-extension",
    // "DAMAGE") and waits until it takes connections.
    bool start(const QStringList& arguments = {}, int timeout_ms = 10000);
    // Ends it, as a crash or a logout would, and waits until it is gone.
    void kill();

    // ":N", for xcb_connect and DISPLAY.
    QByteArray display_name() const { return _display_name; }

private:
    QProcess _process;
    QByteArray _display_name;
};
