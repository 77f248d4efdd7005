/*
 * Runs one bash script for each command, with the same temporary folder as the first argument
 * after the command's name. start() makes that folder, hands the colour over in the environment,
 * and applies the export and unset lines the script prints to this process. The other commands,
 * and the log and screenshot read back from the folder, depend on it, so start() has to come
 * first.
 */
#include "support/portal_desktop_session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

PortalDesktopSession::PortalDesktopSession(const QString& script, const QString& prefix)
    : _script(QStringLiteral(TARNWICK_TEST_SUPPORT_DIR "/wayland/") + script)
    , _prefix(prefix)
{
}

PortalDesktopSession::~PortalDesktopSession()
{
    stop();
}

bool PortalDesktopSession::start(const QString& colour, QString* error, bool keep_tokens)
{
    // A first start has no folder to keep, so it makes one even with keep_tokens. Otherwise
    // assigning the new folder destroys the old QTemporaryDir, which removes its files.
    if (!keep_tokens || !_dir) {
        // Socket paths are short: the folder lives right under the temporary one.
        _dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tarnwick-%1-XXXXXX").arg(_prefix));
        if (!_dir->isValid()) {
            *error = QStringLiteral("cannot make a temporary folder: %1").arg(_dir->errorString());
            return false;
        }
    }
    // Set before the script runs, since the child process inherits the environment as it is at
    // that moment. With the prefix GN the variable is GN_BACKGROUND.
    qputenv(QStringLiteral("%1_BACKGROUND").arg(_prefix).toLatin1().constData(), colour.toUtf8());
    QString output;
    _started = true;
    if (!_run({ QStringLiteral("start"), _dir->path() }, &output, error)) {
        _started = false;
        return false;
    }
    // Lines of the form: export NAME='value', or: unset NAME
    static const QRegularExpression exported(QStringLiteral("^export ([A-Z_]+)='?([^']*)'?$"));
    static const QRegularExpression unset(QStringLiteral("^unset ([A-Z_]+)$"));
    // The quotes are optional and stay out of the value: both export NAME='abc' and export
    // NAME=abc set NAME to abc. Names may hold only capitals and underscores, and a line of any
    // other form is skipped.
    for (const QString& text : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (const QRegularExpressionMatch match = exported.match(text.trimmed()); match.hasMatch())
            qputenv(match.captured(1).toLatin1().constData(), match.captured(2).toLocal8Bit());
        else if (const QRegularExpressionMatch gone = unset.match(text.trimmed()); gone.hasMatch())
            qunsetenv(gone.captured(1).toLatin1().constData());
    }
    return true;
}

void PortalDesktopSession::stop()
{
    if (!_started)
        return;
    // Cleared before the script runs, so that the destructor does not repeat a stop that failed.
    _started = false;
    _run({ QStringLiteral("stop"), _dir->path() });
}

bool PortalDesktopSession::colour(const QString& colour)
{
    return _run({ QStringLiteral("colour"), _dir->path(), colour });
}

bool PortalDesktopSession::answer(const QString& how)
{
    return _run({ QStringLiteral("answer"), _dir->path(), how });
}

QStringList PortalDesktopSession::answers() const
{
    QFile log(QDir(_dir->path()).filePath(QStringLiteral("chooser.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    // Lines of the form: time answer what
    QStringList found;
    // Section 1 onwards drops the time: "12:00 share Screen_Share" becomes "share Screen_Share".
    for (const QString& line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        found << line.section(QLatin1Char(' '), 1);
    return found;
}

int PortalDesktopSession::chooser_calls() const
{
    return int(answers().size());
}

QImage PortalDesktopSession::shot() const
{
    const QString file = QDir(_dir->path()).filePath(QStringLiteral("shot.png"));
    // Removed first, so that an earlier picture cannot pass for the new one. If the script writes
    // no file, the QImage below is null and stays null through the conversion.
    QFile::remove(file);
    if (!_run({ QStringLiteral("shot"), _dir->path(), file }))
        return {};
    return QImage(file).convertToFormat(QImage::Format_RGB32);
}

bool PortalDesktopSession::_run(const QStringList& arguments, QString* output, QString* error) const
{
    QProcess process;
    process.start(QStringLiteral("bash"), QStringList { _script } + arguments);
    const bool finished = process.waitForFinished(120000);
    if (!finished)
        process.kill();
    // Read apart from standard output, because start() parses that for variables and the script's
    // complaints must not mix with it.
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    const bool ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok) {
        const QString reason
            = QStringLiteral("%1 %2 failed: %3")
                  .arg(QFileInfo(_script).fileName(), arguments.join(QLatin1Char(' ')), errors.trimmed());
        // Callers that pass no error string, such as stop() and shot(), still leave the reason in
        // the test's log.
        if (error)
            *error = reason;
        else
            qWarning("%s", qPrintable(reason));
    }
    return ok;
}
