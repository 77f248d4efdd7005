/*
 * Builds one Notify call and queues it on the session bus; without a connection the message is
 * dropped.
 */
#include "platform/freedesktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

void FreedesktopNotifier::notify(const QString& summary, const QString& body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.tarnwick.Tarnwick"));
    // Order and types must match Notify's signature, hence the explicit uint and int: 0 replaces
    // no earlier notification, the empty list offers no actions, and -1 leaves the expiry to the
    // server.
    message << QStringLiteral("Tarnwick") << uint(0) << QStringLiteral("org.tarnwick.Tarnwick") << summary << body
            << QStringList() << hints << int(-1);
    // No service is not an error worth a word: the desktop simply has none.
    bus.asyncCall(message);
}
