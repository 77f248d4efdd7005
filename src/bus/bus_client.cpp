#include "bus/bus_client.h"

#include "bus/bus_service.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

bool BusClient::window_running()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()->isServiceRegistered(BusService::service_name).value();
}

std::optional<QVariant> BusClient::call(const QString& method, QString& error)
{
    const QDBusMessage message = QDBusMessage::createMethodCall(
        BusService::service_name, BusService::object_path, BusService::interface_name, method);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        error = reply.errorMessage();
        return std::nullopt;
    }
    return reply.arguments().isEmpty() ? QVariant() : reply.arguments().constFirst();
}
