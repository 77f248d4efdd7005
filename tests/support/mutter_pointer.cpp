/*
 * Drives a pointer over D-Bus in linked steps: a remote desktop session is created, a screen cast
 * session is tied to it by id, and a monitor stream of that cast gives the space in which absolute
 * positions are meant. Only then is the remote desktop session started. Its path and the stream's
 * path are kept, and moves and button events are sent to the session with them. A non-empty
 * session path is also the mark that there is something for stop() to end.
 */
#include "support/mutter_pointer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QTest>
#include <QVariantMap>

namespace {

const QString remote_desktop = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString screen_cast = QStringLiteral("org.gnome.Mutter.ScreenCast");
// BTN_LEFT of linux/input-event-codes.h.
constexpr int left_button = 0x110;

// Plain calls rather than QDBusInterface, which introspects each object and
// keeps what it learnt in the connection until the process ends.
QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
    const QVariantList& arguments = {})
{
    // Blocks until the reply or D-Bus's own timeout. A failure comes back as a message of type
    // ErrorMessage, which is why callers look at the type or wrap the result in a QDBusReply.
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message);
}

QDBusMessage session_call(const QString& path, const QString& method, const QVariantList& arguments = {})
{
    return call(remote_desktop, path, QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), method, arguments);
}

} // namespace

MutterPointer::~MutterPointer()
{
    stop();
}

bool MutterPointer::start(QString* error)
{
    const QDBusReply<QDBusObjectPath> session = call(remote_desktop, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
        remote_desktop, QStringLiteral("CreateSession"));
    // A QDBusReply is invalid for a D-Bus error and also for a reply of another type, so this one
    // test covers both.
    if (!session.isValid()) {
        *error = QStringLiteral("no remote desktop session: %1").arg(session.error().message());
        return false;
    }
    // Absolute positions are given on a stream of the monitor, which a screen
    // cast session tied to the remote desktop session records.
    const QDBusReply<QVariant> id = call(remote_desktop, session.value().path(),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
        { QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), QStringLiteral("SessionId") });
    const QDBusReply<QDBusObjectPath> cast_session = call(screen_cast, QStringLiteral("/org/gnome/Mutter/ScreenCast"),
        screen_cast, QStringLiteral("CreateSession"),
        { QVariantMap { { QStringLiteral("remote-desktop-session-id"), id.value() } } });
    // Both replies are looked at here, after the second call: the cast session needs the id, and
    // without either of them there is no stream to point at.
    if (!id.isValid() || !cast_session.isValid()) {
        *error = QStringLiteral("no screen cast session for the pointer");
        return false;
    }
    // The empty connector is the primary monitor.
    const QDBusReply<QDBusObjectPath> stream
        = call(screen_cast, cast_session.value().path(), QStringLiteral("org.gnome.Mutter.ScreenCast.Session"),
            QStringLiteral("RecordMonitor"), { QString(), QVariantMap() });
    if (!stream.isValid()) {
        *error = QStringLiteral("no monitor stream for the pointer: %1").arg(stream.error().message());
        return false;
    }
    // Set only once the stream exists, so that a session path set here comes with the stream path
    // that move() sends along.
    _session = session.value().path();
    _stream = stream.value().path();
    const QDBusMessage reply = session_call(_session, QStringLiteral("Start"));
    if (reply.type() == QDBusMessage::ErrorMessage) {
        *error = QStringLiteral("the remote desktop session did not start: %1").arg(reply.errorMessage());
        // Emptied so that stop(), and with it the destructor, sends no Stop to a session that did
        // not start.
        _session.clear();
        return false;
    }
    return true;
}

void MutterPointer::stop()
{
    // Lets stop() be called twice, or by the destructor after an explicit stop, without another
    // D-Bus call.
    if (_session.isEmpty())
        return;
    session_call(_session, QStringLiteral("Stop"));
    _session.clear();
}

bool MutterPointer::move(const QPoint& position)
{
    // The casts decide the D-Bus signature: doubles are sent as d, while the plain ints of a
    // QPoint would go out as i and not match a method that takes doubles.
    const QDBusMessage reply = session_call(_session, QStringLiteral("NotifyPointerMotionAbsolute"),
        { _stream, double(position.x()), double(position.y()) });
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
    // An int and a bool give the signature ib. The wait after the call comes before the reply is
    // judged, so a refused event takes the same 100 ms.
    const QDBusMessage reply = session_call(_session, QStringLiteral("NotifyPointerButton"), { left_button, pressed });
    QTest::qWait(100);
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning("mutter refused the pointer's button: %s", qPrintable(reply.errorMessage()));
    return reply.type() != QDBusMessage::ErrorMessage;
}
