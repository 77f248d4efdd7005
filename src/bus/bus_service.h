#pragma once

#include "core/capture_state.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class ApplicationCore;
class ProfileView;

// The running window's controls on the session bus, for scripts and the
// desktop's key bindings: each method does what the window's button does,
// with the fields as the window shows them, and answers with the message
// the window would have shown in a box.
class BusService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tarnwick.Tarnwick")
    Q_PROPERTY(QString State READ state SCRIPTABLE true)
    Q_PROPERTY(int Captures READ captures SCRIPTABLE true)
    Q_PROPERTY(QString Profile READ profile SCRIPTABLE true)
    Q_PROPERTY(bool IntermittentRunning READ intermittent_running SCRIPTABLE true)
    Q_PROPERTY(QStringList Profiles READ profiles SCRIPTABLE true)

public:
    // In the header, for the client, which the command-line program links
    // without the service.
    static inline const QString service_name = QStringLiteral("org.tarnwick.Tarnwick");
    static inline const QString object_path = QStringLiteral("/org/tarnwick/Tarnwick");
    static inline const QString interface_name = QStringLiteral("org.tarnwick.Tarnwick");

    BusService(ApplicationCore& core, ProfileView& view, QObject* parent = nullptr);

    // Exports this object on bus, whose service name the caller holds.
    bool export_on(QDBusConnection& bus);

    QString state() const;
    int captures() const;
    QString profile() const;
    bool intermittent_running() const;
    // The names of the stored profiles, in the order the window lists them.
    QStringList profiles() const;

    static QString state_name(CaptureState state);

public Q_SLOTS:
    Q_SCRIPTABLE void Start();
    Q_SCRIPTABLE void Stop();
    Q_SCRIPTABLE void Pause();
    Q_SCRIPTABLE void Resume();
    // The path written.
    Q_SCRIPTABLE QString SingleShot();
    // The named profile's screenshot area into its folder, counted here; the
    // window's fields and selection stay as they are. The path written.
    Q_SCRIPTABLE QString SingleShotFromProfile(const QString& name);
    Q_SCRIPTABLE void StartIntermittent();
    Q_SCRIPTABLE void StopIntermittent();
    // Selects the named profile as the window's list does, which loads it;
    // the profile already selected is loaded again from the store.
    Q_SCRIPTABLE void LoadProfile(const QString& name);
    // Shows the window and brings it to the front: a second start of the
    // program asks for this instead of opening another window.
    Q_SCRIPTABLE void ShowWindow();
    // Writes the screenshots of the run, or of the last one, as one PDF at
    // path (absolute), searchable or not, as the window's Export PDF does,
    // in the profile's language. Answers once the file is in place, with
    // its path and what the caller should know besides (a language pack
    // that is missing, so the PDF holds pictures only), or with an error
    // and no file. A searchable PDF takes about a second a page: callers
    // give the call a timeout to match.
    Q_SCRIPTABLE QString ExportPdf(const QString& path, bool searchable, QString& remark);

Q_SIGNALS:
    Q_SCRIPTABLE void ScreenshotTaken(const QString& path);
    Q_SCRIPTABLE void StateChanged(const QString& state);
    // For the window's owner, which raises it.
    void show_window_requested();

private:
    // Replies to the caller with message as the error, when there is one.
    void _refuse(const QString& message);
    // The box's text for the first of the named areas that reaches past the
    // screen; none when each lies on it or is left to the controller.
    std::optional<QString> _off_screen(const QStringList& areas, const QStringList& names);
    // True when the store holds a profile by that name; otherwise refuses.
    bool _known_profile(const QString& name);
    QString _single_shot(const QString& save_path, const QString& area);
    void _answer_export(const QDBusMessage& reply);

    ApplicationCore& _core;
    ProfileView& _view;
    // The ExportPdf call waiting for its export's end.
    std::optional<QDBusMessage> _export_call;
    std::optional<QDBusConnection> _export_bus;
};
