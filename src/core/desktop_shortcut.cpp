/*
 * Binds the single-shot command to a key combination in the desktop's own keyboard settings,
 * through a binder that may be absent. Binding first turns the combination into an accelerator
 * text, then chooses the command to run, and hands both to the binder. Without a binder the
 * queries answer empty or false, unbinding does nothing and binding throws.
 */
#include "core/desktop_shortcut.h"

#include "platform/shortcut_binder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

DesktopShortcut::DesktopShortcut(std::unique_ptr<ShortcutBinder> binder)
    : _binder(std::move(binder))
{
}

DesktopShortcut::~DesktopShortcut() = default;

QString DesktopShortcut::place() const
{
    return _binder ? _binder->place() : QString();
}

bool DesktopShortcut::bound() const
{
    return _binder && _binder->bound();
}

std::optional<QString> DesktopShortcut::accelerator(
    bool ctrl, bool alt, bool shift, bool cmd, const QString& key, QString* reason)
{
    // Blanks around the key are dropped, so " C " ends as "c". An empty key yields a null
    // character, which the test below refuses along with anything outside ASCII.
    const QString trimmed = key.trimmed();
    const QChar first = trimmed.isEmpty() ? QChar() : trimmed.at(0);
    if (first.isNull() || first.unicode() > 127 || !first.isLetterOrNumber()) {
        if (reason)
            *reason = QStringLiteral("The shortcut's key must be a letter or a digit.");
        return std::nullopt;
    }
    if (!ctrl && !alt && !shift && !cmd) {
        if (reason)
            *reason
                = QStringLiteral("The shortcut needs a modifier key, or the key would be taken from every program.");
        return std::nullopt;
    }
    // The modifiers are added in a fixed order, whatever order the user pressed or ticked them in:
    // ctrl and shift with C give "<Control><Shift>c".
    QString text;
    if (ctrl)
        text += QStringLiteral("<Control>");
    if (alt)
        text += QStringLiteral("<Alt>");
    if (shift)
        text += QStringLiteral("<Shift>");
    if (cmd)
        text += QStringLiteral("<Super>");
    return text + first.toLower();
}

QString DesktopShortcut::command()
{
    // The short name is used only if it leads to this installation. Canonical paths are compared
    // so that a symbolic link on the PATH still counts as the same program.
    const QString own = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tarnwick"));
    const QString on_path = QStandardPaths::findExecutable(QStringLiteral("tarnwick"));
    // Installed, the window program lives apart from the command, which is
    // on the PATH; built, they lie side by side.
    if (!on_path.isEmpty()
        && (!QFileInfo::exists(own) || QFileInfo(on_path).canonicalFilePath() == QFileInfo(own).canonicalFilePath()))
        return QStringLiteral("tarnwick --single-shot");
    // The desktop splits the command as a shell would: a path with spaces or
    // quotes stays one word.
    QString quoted = own;
    // A single quote cannot be escaped inside single quotes, so each one closes the quoting, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QStringLiteral("'%1' --single-shot").arg(quoted);
}

void DesktopShortcut::bind(bool ctrl, bool alt, bool shift, bool cmd, const QString& key)
{
    if (!_binder)
        throw std::runtime_error("this desktop lets no program set its shortcuts");
    QString reason;
    // The reason is filled in whenever no accelerator comes back, so the exception below has a
    // text for the user.
    const std::optional<QString> keys = accelerator(ctrl, alt, shift, cmd, key, &reason);
    if (!keys)
        throw std::runtime_error(reason.toStdString());
    _binder->bind(*keys, command());
}

void DesktopShortcut::unbind()
{
    if (_binder)
        _binder->unbind();
}
