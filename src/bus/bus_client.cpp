#include "bus/bus_client.h"

#include "bus/bus_service.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

namespace {

QDBusConnection session_bus()
{
    // At exit the connection's thread still reads what the bus says last
    // (NameLost), building Qt's D-Bus types to do so. Statics go in the
    // reverse order of their making: Qt's registry of types, made here
    // before the connection, outlives that thread. Made after it, it would
    // go first, and that read would complain on standard error.
    [[maybe_unused]] static const int registered = qRegisterMetaType<QDBusVariant>();
    return QDBusConnection::sessionBus();
}

std::optional<QVariant> answer(const QDBusMessage& message, QString& error)
{
    const QDBusMessage reply = session_bus().call(message);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        error = reply.errorMessage();
        return std::nullopt;
    }
    return reply.arguments().isEmpty() ? QVariant() : reply.arguments().constFirst();
}

} // namespace

bool BusClient::window_running()
{
    const QDBusConnection bus = session_bus();
    return bus.isConnected() && bus.interface()->isServiceRegistered(BusService::service_name).value();
}

std::optional<QVariant> BusClient::call(const QString& method, QString& error, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        BusService::service_name, BusService::object_path, BusService::interface_name, method);
    message.setArguments(arguments);
    return answer(message, error);
}

std::optional<QVariant> BusClient::property(const QString& name, QString& error)
{
    QDBusMessage message = QDBusMessage::createMethodCall(BusService::service_name, BusService::object_path,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message.setArguments({ BusService::interface_name, name });
    const std::optional<QVariant> value = answer(message, error);
    if (!value)
        return std::nullopt;
    // Get answers with the value wrapped in a variant.
    return value->value<QDBusVariant>().variant();
}
