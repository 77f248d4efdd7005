/*
 * Passes answers between threads through a map keyed by request path, so one that arrives before
 * wait_for() is kept.
 */
#include "platform/wayland/portal_responses.h"

std::optional<PortalResponses::Response> PortalResponses::wait_for(
    const QString& path, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(_lock);
    if (!_arrived.wait_for(lock, timeout, [&] { return _responses.count(path) > 0; }))
        return std::nullopt;
    Response response = std::move(_responses[path]);
    // Erased, so a second wait for this path needs a new answer.
    _responses.erase(path);
    return response;
}

void PortalResponses::take(uint code, const QVariantMap& results, const QDBusMessage& message)
{
    {
        std::lock_guard<std::mutex> lock(_lock);
        _responses[message.path()] = Response { code, results };
    }
    _arrived.notify_all();
}
