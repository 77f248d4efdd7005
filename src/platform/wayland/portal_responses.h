#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

// Collects the Response signals of the desktop portal's requests, so that a
// thread that made a request may wait for its answer. Lives on a thread with
// an event loop of its own, where the bus delivers the signals; the waiting
// thread then needs none.
class PortalResponses : public QObject
{
    Q_OBJECT

public:
    struct Response
    {
        uint code = 2;
        QVariantMap results;
    };

    // The response to the request at path, once it has come; none when none
    // came within timeout.
    std::optional<Response> wait_for(const QString& path, std::chrono::milliseconds timeout);

public Q_SLOTS:
    // The signature of org.freedesktop.portal.Request.Response, and the
    // message, whose path tells which request it answers.
    void take(uint code, const QVariantMap& results, const QDBusMessage& message);

private:
    std::mutex _lock;
    std::condition_variable _arrived;
    std::map<QString, Response> _responses;
};
