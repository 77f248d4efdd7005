#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A headless desktop started by one of the scripts of support/wayland that
// share their commands (gnome_session.sh, kde_session.sh): private buses,
// PipeWire, the compositor, the desktop's own portal back end with its real
// share dialog, answered over the accessibility bus. Ended on destruction.
class PortalDesktopSession
{
public:
    PortalDesktopSession(const PortalDesktopSession&) = delete;
    PortalDesktopSession& operator=(const PortalDesktopSession&) = delete;
    virtual ~PortalDesktopSession();

    // Starts it, showing colour, and points this process at it: the session
    // bus, the runtime folder, the Wayland display and the desktop's name in
    // the environment are then its own, and DISPLAY is gone. Call before
    // anything uses the session bus. With keep_tokens, the restore tokens
    // the portal granted in the previous start are kept. False, with error
    // set, when it did not start.
    bool start(const QString& colour, QString* error, bool keep_tokens = false);
    void stop();

    // Fills the whole output with one colour ("#rrggbb"); returns once it is shown.
    bool colour(const QString& colour);
    // How the next share dialogs are answered: "share", "cancel" or "ignore".
    bool answer(const QString& how);
    // How many times a user would have been asked to share the screen.
    int chooser_calls() const;
    // The answers given, one a line ("share Screen_Share", "cancel ...").
    QStringList answers() const;
    // What the compositor shows now, as its own screenshot takes it; null
    // when it could not be taken.
    QImage shot() const;

protected:
    // script is a file of support/wayland; prefix that of its knobs ("GN").
    PortalDesktopSession(const QString& script, const QString& prefix);

private:
    bool _run(const QStringList& arguments, QString* output = nullptr, QString* error = nullptr) const;

    QString _script;
    QString _prefix;
    std::unique_ptr<QTemporaryDir> _dir;
    bool _started = false;
};
