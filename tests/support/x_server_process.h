#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// An X server of the test's own on a display number it picks itself, for
// what the shared one must not show: a missing extension, a server that goes
// away (Xvfb), several monitors on one screen (Xorg). Ended on destruction.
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
    // Starts Xorg with the given configuration file (the dummy video driver
    // needs no hardware) and waits until it takes connections. Xorg must run
    // as root to accept -config; error tells why it did not start, with the
    // end of its log.
    bool start_xorg(const QString& config, const QString& log_file, QString* error, int timeout_ms = 30000);
    // Runs program against this server; true when it exits with 0.
    bool run(const QString& program, const QStringList& arguments) const;
    // Ends it, as a crash or a logout would, and waits until it is gone.
    void kill();

    // ":N", for xcb_connect and DISPLAY.
    QByteArray display_name() const { return _display_name; }

private:
    bool _start(const QString& program, const QStringList& arguments, int timeout_ms);

    QProcess _process;
    QByteArray _display_name;
};
