#include "support/mutter_pointer.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QTest>
#include <QVariantMap>

namespace {

const QString remote_desktop = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString screen_cast = QStringLiteral("org.gnome.Mutter.ScreenCast");
// BTN_LEFT of linux/input-event-codes.h.
constexpr int left_button = 0x110;

QDBusInterface session_interface(const QString& path)
{
    return QDBusInterface(
        remote_desktop, path, QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), QDBusConnection::sessionBus());
}

} // namespace

MutterPointer::~MutterPointer()
{
    stop();
}

bool MutterPointer::start(QString* error)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusInterface desktop(remote_desktop, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), remote_desktop, bus);
    const QDBusReply<QDBusObjectPath> session = desktop.call(QStringLiteral("CreateSession"));
    if (!session.isValid()) {
        *error = QStringLiteral("no remote desktop session: %1").arg(session.error().message());
        return false;
    }
    // Absolute positions are given on a stream of the monitor, which a screen
    // cast session tied to the remote desktop session records.
    QDBusInterface properties(
        remote_desktop, session.value().path(), QStringLiteral("org.freedesktop.DBus.Properties"), bus);
    const QDBusReply<QVariant> id = properties.call(
        QStringLiteral("Get"), QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), QStringLiteral("SessionId"));
    QDBusInterface cast(screen_cast, QStringLiteral("/org/gnome/Mutter/ScreenCast"), screen_cast, bus);
    const QDBusReply<QDBusObjectPath> cast_session = cast.call(
        QStringLiteral("CreateSession"), QVariantMap { { QStringLiteral("remote-desktop-session-id"), id.value() } });
    if (!id.isValid() || !cast_session.isValid()) {
        *error = QStringLiteral("no screen cast session for the pointer");
        return false;
    }
    QDBusInterface recording(
        screen_cast, cast_session.value().path(), QStringLiteral("org.gnome.Mutter.ScreenCast.Session"), bus);
    // The empty connector is the primary monitor.
    const QDBusReply<QDBusObjectPath> stream
        = recording.call(QStringLiteral("RecordMonitor"), QString(), QVariantMap());
    if (!stream.isValid()) {
        *error = QStringLiteral("no monitor stream for the pointer: %1").arg(stream.error().message());
        return false;
    }
    _session = session.value().path();
    _stream = stream.value().path();
    QDBusInterface started = session_interface(_session);
    const QDBusMessage reply = started.call(QStringLiteral("Start"));
    if (reply.type() == QDBusMessage::ErrorMessage) {
        *error = QStringLiteral("the remote desktop session did not start: %1").arg(reply.errorMessage());
        _session.clear();
        return false;
    }
    return true;
}

void MutterPointer::stop()
{
    if (_session.isEmpty())
        return;
    session_interface(_session).call(QStringLiteral("Stop"));
    _session.clear();
}

bool MutterPointer::move(const QPoint& position)
{
    QDBusInterface session = session_interface(_session);
    const QDBusMessage reply = session.call(
        QStringLiteral("NotifyPointerMotionAbsolute"), _stream, double(position.x()), double(position.y()));
    // The compositor delivers the motion on its own time.
    QTest::qWait(100);
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning("mutter refused the pointer's motion: %s", qPrintable(reply.errorMessage()));
    return reply.type() != QDBusMessage::ErrorMessage;
}

bool MutterPointer::press()
{
    return _button(true);
}

bool MutterPointer::release()
{
    return _button(false);
}

bool MutterPointer::_button(bool pressed)
{
    QDBusInterface session = session_interface(_session);
    const QDBusMessage reply = session.call(QStringLiteral("NotifyPointerButton"), left_button, pressed);
    QTest::qWait(100);
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning("mutter refused the pointer's button: %s", qPrintable(reply.errorMessage()));
    return reply.type() != QDBusMessage::ErrorMessage;
}
