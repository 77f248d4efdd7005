#pragma once

#include <QDBusConnection>
#include <QRect>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>

class PortalResponses;
class QThread;

// One ScreenCast session of the desktop portal (org.freedesktop.portal.ScreenCast):
// it asks for one monitor, without the cursor, and for leave to share it again
// at the next start. The portal's restore token is kept in a file, so that the
// user grants the screen once, not at every start. Closed with the object.
class PortalScreencast
{
public:
    struct Stream
    {
        // The PipeWire node that carries the monitor's frames.
        quint32 node_id = 0;
        // The monitor in the compositor's logical coordinates, when the portal tells it.
        std::optional<QRect> logical;
    };

    // bus must deliver signals while the caller waits: a connection of its
    // own, not QDBusConnection::sessionBus(), which holds them back until the
    // main thread's event loop runs. restore_token_file holds the token between runs; it is made, with its
    // folder, when the portal first gives one. timeout bounds each step,
    // the user's answer to a dialog included.
    PortalScreencast(QDBusConnection bus, QString restore_token_file, std::chrono::milliseconds timeout);
    ~PortalScreencast();

    PortalScreencast(const PortalScreencast&) = delete;
    PortalScreencast& operator=(const PortalScreencast&) = delete;

    // Whether the desktop's portal offers ScreenCast at all, asked without a dialog.
    static bool is_offered(QDBusConnection bus, std::chrono::milliseconds timeout);

    // Runs the portal's steps up to the granted stream. Throws
    // std::runtime_error with a reason a user can act on: no portal, the
    // dialog cancelled or refused, no answer in time.
    void open();
    Stream stream() const { return _stream; }
    // A new PipeWire connection that may read the stream, for the caller to
    // own and close: each consumer needs its own. Throws as open() does.
    int open_pipewire_remote();
    // The session's object path on the bus; empty before open().
    QString session_handle() const { return _session_handle; }

private:
    // Makes one portal request and waits for its Response signal.
    QVariantMap _request(const QString& method, QList<QVariant> arguments, QVariantMap options, const QString& step);
    QString _request_path(const QString& token) const;
    bool _listen(const QString& path);
    void _stop_listening(const QString& path);
    uint _property(const QString& name, uint fallback);
    QString _read_restore_token() const;
    void _write_restore_token(const QString& token) const;
    void _close();

    QDBusConnection _bus;
    QString _restore_token_file;
    std::chrono::milliseconds _timeout;
    std::unique_ptr<QThread> _thread;
    std::unique_ptr<PortalResponses> _responses;
    int _requests = 0;
    QString _session_handle;
    Stream _stream;
};
