#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>

// A second start of the program reaching the window that already runs.
class BusClient
{
public:
    // True when a running window holds the service's name on the session bus.
    static bool window_running();
    // Calls one of the window's methods with arguments and waits for the
    // answer: its value, or nothing with the error's message in error.
    static std::optional<QVariant> call(const QString& method, QString& error, const QVariantList& arguments = {});
    // Reads one of the window's properties: its value, or nothing with the
    // error's message in error.
    static std::optional<QVariant> property(const QString& name, QString& error);
};
