#pragma once

#include <QPoint>
#include <QString>

// A pointer of GNOME's own, moved and pressed through mutter's remote desktop
// interface on the session bus, as a remote desktop client drives it: the
// events reach windows exactly as a user's would. Start it once the session
// bus is the desktop's.
class MutterPointer
{
public:
    MutterPointer() = default;
    MutterPointer(const MutterPointer&) = delete;
    MutterPointer& operator=(const MutterPointer&) = delete;
    ~MutterPointer();

    // False, with error set, when mutter refused a remote desktop session.
    bool start(QString* error);
    void stop();

    // Positions are in the monitor's pixels.
    bool move(const QPoint& position);
    bool press();
    bool release();

private:
    bool _button(bool pressed);

    QString _session;
    QString _stream;
};
