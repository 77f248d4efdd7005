/*
 * Negotiates a screen-cast session with the desktop portal over D-Bus and hands out the PipeWire
 * node and connection to read it with. open() sends CreateSession, SelectSources and Start in that
 * order, since the later two need the session handle the first returns; open_pipewire_remote()
 * needs it too. These three go through _request(), which blocks the caller while PortalResponses
 * receives the answer on its own thread. A restore token kept in a file carries the user's grant
 * from one run to the next. Failures surface as std::runtime_error.
 */
#include "platform/wayland/portal_screencast.h"

#include "platform/wayland/portal_responses.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

Q_LOGGING_CATEGORY(portal_log, "tarnwick.portal")

const QString portal_service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portal_path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString screencast_interface = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString request_interface = QStringLiteral("org.freedesktop.portal.Request");
const QString session_interface = QStringLiteral("org.freedesktop.portal.Session");

// These are uint because QtDBus derives the D-Bus type from the C++ type: an int in an option map
// would go out as a signed integer.
constexpr uint monitor_source = 1;
// Used both as the bit tested in AvailableCursorModes and as the value sent for cursor_mode.
constexpr uint hidden_cursor = 1;
constexpr uint persist_until_revoked = 2;
// The portal's response codes besides success.
constexpr uint cancelled_by_user = 1;

// Being noreturn, it lets callers go on after a failed check without a return of their own.
[[noreturn]] void fail(const QString& reason)
{
    throw std::runtime_error(reason.toStdString());
}

// A token no other client of the portal uses: the request paths are made of it.
QString fresh_token(const char* prefix, int number)
{
    // With prefix "request", number 3 and random value 12345 this gives tarnwick_request3_12345.
    // The number keeps the tokens of one object apart, the random part those of separate runs.
    return QStringLiteral("tarnwick_%1%2_%3")
        .arg(QLatin1String(prefix))
        .arg(number)
        .arg(QRandomGenerator::global()->generate());
}

// QtDBus leaves structures nested in a variant map undecoded, as QDBusArgument, so the pairs are
// unpacked by hand. A missing position counts as 0,0, but a missing size gives a null rectangle,
// which open() ignores.
QRect rect_of(const QVariant& position, const QVariant& size)
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    if (position.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = position.value<QDBusArgument>();
        argument.beginStructure();
        argument >> x >> y;
        argument.endStructure();
    }
    if (size.userType() != qMetaTypeId<QDBusArgument>())
        return {};
    const QDBusArgument argument = size.value<QDBusArgument>();
    argument.beginStructure();
    argument >> width >> height;
    argument.endStructure();
    return QRect(x, y, width, height);
}

} // namespace

PortalScreencast::PortalScreencast(
    QDBusConnection bus, QString restore_token_file, std::chrono::milliseconds timeout)
    : _bus(std::move(bus))
    , _restore_token_file(std::move(restore_token_file))
    , _timeout(timeout)
    , _thread(std::make_unique<QThread>())
    , _responses(std::make_unique<PortalResponses>())
{
    _thread->setObjectName(QStringLiteral("portal responses"));
    // The bus delivers to a receiver in the receiver's thread. Moved there, the object gets its
    // signals while the requesting thread is blocked in wait_for().
    _responses->moveToThread(_thread.get());
    _thread->start();
}

PortalScreencast::~PortalScreencast()
{
    // The session is closed first, while the bus connection is still at hand. Waiting for the
    // thread to finish then ensures that no slot is running when _responses is destroyed.
    _close();
    _thread->quit();
    _thread->wait();
}

// Asks for the interface's version and looks only at whether a proper reply came, not at the
// number. An error reply or a timeout means false, and no session is made.
bool PortalScreencast::is_offered(QDBusConnection bus, std::chrono::milliseconds timeout)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        portal_service, portal_path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call.setArguments({ screencast_interface, QStringLiteral("version") });
    const QDBusMessage reply = bus.call(call, QDBus::Block, int(timeout.count()));
    return reply.type() == QDBusMessage::ReplyMessage;
}

// An error reply, a timeout and an empty reply all give fallback. The value arrives wrapped in a
// D-Bus variant, hence the double unpacking; one that does not convert to a number becomes 0.
uint PortalScreencast::_property(const QString& name, uint fallback)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        portal_service, portal_path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call.setArguments({ screencast_interface, name });
    const QDBusMessage reply = _bus.call(call, QDBus::Block, int(_timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return fallback;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt();
}

void PortalScreencast::open()
{
    if (!_bus.isConnected())
        fail(QStringLiteral("cannot share the screen: there is no session bus (%1)").arg(_bus.lastError().message()));
    // The fallback of 0 stands for a portal that is absent or does not answer.
    const uint version = _property(QStringLiteral("version"), 0);
    if (version == 0)
        fail(QStringLiteral("cannot share the screen: the desktop offers no screen-cast portal "
                            "(org.freedesktop.portal.ScreenCast); install the xdg-desktop-portal back end of "
                            "this desktop"));

    const QVariantMap created = _request(QStringLiteral("CreateSession"), {},
        { { QStringLiteral("session_handle_token"), fresh_token("session", _requests) } },
        QStringLiteral("start a screen-cast session"));
    // A string in the portal's documentation; an object path from some versions.
    const QVariant handle = created.value(QStringLiteral("session_handle"));
    // Kept in the member as soon as it is known: if a later step throws, the destructor still
    // finds the session and closes it.
    _session_handle = handle.userType() == qMetaTypeId<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path()
                                                                           : handle.toString();
    if (_session_handle.isEmpty())
        fail(QStringLiteral("cannot share the screen: the portal made a session without a handle"));
    const QVariant session = QVariant::fromValue(QDBusObjectPath(_session_handle));

    QVariantMap sources { { QStringLiteral("types"), monitor_source },
        { QStringLiteral("multiple"), false } };
    // Older portals know neither the cursor's mode nor a restore token, and
    // refuse the whole request for an option they do not know.
    if (version >= 2 && (_property(QStringLiteral("AvailableCursorModes"), 0) & hidden_cursor))
        sources.insert(QStringLiteral("cursor_mode"), hidden_cursor);
    // Without a stored token the grant is still asked to persist, so that Start can return a token
    // for next time.
    if (version >= 4) {
        sources.insert(QStringLiteral("persist_mode"), persist_until_revoked);
        const QString token = _read_restore_token();
        if (!token.isEmpty())
            sources.insert(QStringLiteral("restore_token"), token);
    }
    _request(QStringLiteral("SelectSources"), { session }, sources, QStringLiteral("choose the screen"));

    // The wait for this answer includes the time the user takes over the dialog, so _timeout has
    // to be long enough for a person, not just for the bus.
    const QVariantMap started
        = _request(QStringLiteral("Start"), { session, QString() }, {}, QStringLiteral("share the screen"));
    // Stored before the streams are looked at, so the grant is kept even if reading them fails
    // below.
    if (started.contains(QStringLiteral("restore_token")))
        _write_restore_token(started.value(QStringLiteral("restore_token")).toString());

    const QVariant streams_value = started.value(QStringLiteral("streams"));
    if (streams_value.userType() != qMetaTypeId<QDBusArgument>())
        fail(QStringLiteral("cannot share the screen: the portal granted no stream"));
    const QDBusArgument streams = streams_value.value<QDBusArgument>();
    bool found = false;
    streams.beginArray();
    // Every entry is read to its end, even those not used, because the argument is a cursor:
    // skipping the reading would leave it on the same element and the loop would not end.
    while (!streams.atEnd()) {
        quint32 node = 0;
        QVariantMap properties;
        streams.beginStructure();
        streams >> node >> properties;
        streams.endStructure();
        // One monitor was asked for; any more are not used.
        if (found)
            continue;
        found = true;
        _stream.node_id = node;
        const QRect logical
            = rect_of(properties.value(QStringLiteral("position")), properties.value(QStringLiteral("size")));
        // Without a usable position and size, _stream.logical stays as it was and only the node is
        // set.
        if (!logical.isEmpty())
            _stream.logical = logical;
    }
    streams.endArray();
    if (!found)
        fail(QStringLiteral("cannot share the screen: the portal granted no stream"));
}

// Needs a session from open(). The caller owns the returned descriptor and must close it or pass
// it on, as to PipeWireFrameStream, which takes it over. The duplicate is close-on-exec, so
// programs started later do not inherit it.
int PortalScreencast::open_pipewire_remote()
{
    if (_session_handle.isEmpty())
        fail(QStringLiteral("cannot read the screen: no screen-cast session"));
    QDBusMessage call = QDBusMessage::createMethodCall(
        portal_service, portal_path, screencast_interface, QStringLiteral("OpenPipeWireRemote"));
    call.setArguments({ QVariant::fromValue(QDBusObjectPath(_session_handle)), QVariantMap() });
    const QDBusMessage reply = _bus.call(call, QDBus::Block, int(_timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        fail(QStringLiteral("cannot read the screen: the portal gave no PipeWire connection (%1)")
                 .arg(reply.errorMessage()));
    const QDBusUnixFileDescriptor descriptor = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    if (!descriptor.isValid())
        fail(QStringLiteral("cannot read the screen: the portal gave no PipeWire connection"));
    // The message's descriptor closes with it.
    const int fd = fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        fail(QStringLiteral("cannot read the screen: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    return fd;
}

// Makes one portal call and waits for its outcome, which comes in two parts: the method's reply
// only names a request object, and the result follows as a Response signal from that object. Each
// part may take up to _timeout, so a call can block for twice that. Returns the results for code 0
// and throws otherwise; step completes the sentence "cannot ...".
QVariantMap PortalScreencast::_request(
    const QString& method, QList<QVariant> arguments, QVariantMap options, const QString& step)
{
    // Counted up first, so each request of this object has its own number and therefore its own
    // path to listen on.
    const QString token = fresh_token("request", ++_requests);
    options.insert(QStringLiteral("handle_token"), token);
    // Listening before the call: the answer may come before the call returns.
    QString path = _request_path(token);
    if (!_listen(path))
        fail(QStringLiteral("cannot %1: the session bus refused to pass the portal's answer").arg(step));
    QDBusMessage call = QDBusMessage::createMethodCall(portal_service, portal_path, screencast_interface, method);
    arguments.append(options);
    call.setArguments(arguments);
    const QDBusMessage reply = _bus.call(call, QDBus::Block, int(_timeout.count()));
    // No request was started, so no signal will follow; the subscription is dropped before
    // throwing.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        _stop_listening(path);
        fail(QStringLiteral("cannot %1: the screen-cast portal answered: %2")
                 .arg(step, reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage()));
    }
    const QString handle = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    if (!handle.isEmpty() && handle != path) {
        // Portals before version 0.9 chose the path themselves.
        _stop_listening(path);
        path = handle;
        _listen(path);
    }
    const std::optional<PortalResponses::Response> response = _responses->wait_for(path, _timeout);
    // Before the checks, so that a timeout or a refusal leaves no subscription behind either.
    _stop_listening(path);
    if (!response)
        fail(QStringLiteral("cannot %1: the desktop did not answer within %2 s")
                 .arg(step)
                 .arg(std::chrono::duration_cast<std::chrono::seconds>(_timeout).count()));
    if (response->code == cancelled_by_user)
        fail(QStringLiteral("cannot %1: screen sharing was cancelled (the dialog was closed or sharing refused)")
                 .arg(step));
    if (response->code != 0)
        fail(QStringLiteral("cannot %1: the desktop refused to share the screen").arg(step));
    return response->results;
}

// Predicts the request's path from the connection's unique name, without its leading colon and
// with dots made underscores. For :1.42 and token t the path ends in request/1_42/t.
QString PortalScreencast::_request_path(const QString& token) const
{
    QString sender = _bus.baseService();
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

// QtDBus connects a bus signal to a slot named by its signature only.
bool PortalScreencast::_listen(const QString& path)
{
    return _bus.connect(portal_service, path, request_interface, QStringLiteral("Response"), _responses.get(),
        SLOT(take(uint, QVariantMap, QDBusMessage)));
}

void PortalScreencast::_stop_listening(const QString& path)
{
    // The arguments must match those in _listen() exactly, or the connection is not found and
    // stays.
    _bus.disconnect(portal_service, path, request_interface, QStringLiteral("Response"), _responses.get(),
        SLOT(take(uint, QVariantMap, QDBusMessage)));
}

// An unset path, a missing file and an unreadable one all give an empty token, which open() leaves
// out of its options. Trimming takes off the newline that _write_restore_token() adds.
QString PortalScreencast::_read_restore_token() const
{
    QFile file(_restore_token_file);
    if (_restore_token_file.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    // A token is a short line; anything longer is not one.
    return QString::fromUtf8(file.read(4096)).trimmed();
}

void PortalScreencast::_write_restore_token(const QString& token) const
{
    if (_restore_token_file.isEmpty() || token.isEmpty())
        return;
    QDir().mkpath(QFileInfo(_restore_token_file).absolutePath());
    // QSaveFile writes to a temporary file and replaces the old one only on commit(), so a failed
    // write leaves the earlier token in place.
    QSaveFile file(_restore_token_file);
    if (!file.open(QIODevice::WriteOnly) || file.write(token.toUtf8() + '\n') < 0 || !file.commit())
        // Capture goes on; only the next start asks the user again.
        qCWarning(portal_log).noquote() << QStringLiteral("Cannot keep the screen-sharing grant in %1: %2")
                                                .arg(_restore_token_file, file.errorString());
}

// Does nothing without a session, and clearing the handle makes a second call harmless. The
// message is sent without waiting for a reply, so the destructor is not held up by a slow portal.
void PortalScreencast::_close()
{
    if (_session_handle.isEmpty())
        return;
    const QDBusMessage call = QDBusMessage::createMethodCall(
        portal_service, _session_handle, session_interface, QStringLiteral("Close"));
    _bus.send(call);
    _session_handle.clear();
}
