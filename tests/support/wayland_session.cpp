/*
 * Controls the desktop through session.sh: each action is one run of the script, given the
 * session's folder. What the desktop did is read from files in that folder: chooser.log, shown_at
 * and pids. start() has to come first, since it makes the folder and puts the desktop's variables
 * into this process's environment, from where later script runs and other child processes inherit
 * them.
 */
#include "support/wayland_session.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

namespace {

QString script()
{
    return QStringLiteral(TARNWICK_TEST_SUPPORT_DIR "/wayland/session.sh");
}

} // namespace

WaylandSession::~WaylandSession()
{
    stop();
}

QString WaylandSession::missing()
{
    QProcess process;
    process.start(QStringLiteral("bash"), { script(), QStringLiteral("missing") });
    // A script that hangs or cannot start must not look like a machine that lacks nothing, so this
    // answer is not empty.
    if (!process.waitForFinished(30000))
        return QStringLiteral("%1 did not answer").arg(script());
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

bool WaylandSession::start(const QString& colour, QString* error)
{
    // Socket paths are short: the folder lives right under the temporary one.
    _dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tarnwick-wl-XXXXXX"));
    if (!_dir->isValid()) {
        *error = QStringLiteral("cannot make a temporary folder: %1").arg(_dir->errorString());
        return false;
    }
    // Set before the script runs, because a child process gets the environment as it is at its
    // start.
    qputenv("WL_BACKGROUND", colour.toUtf8());
    qputenv("WL_CHOOSER_LOG", QDir(_dir->path()).filePath(QStringLiteral("chooser.log")).toUtf8());
    QString output;
    _started = true;
    if (!_run({ QStringLiteral("start"), _dir->path() }, &output, error)) {
        _started = false;
        return false;
    }
    // Lines of the form: export NAME='value'
    static const QRegularExpression line(QStringLiteral("^export ([A-Z_]+)='?([^']*)'?$"));
    // A line such as export WAYLAND_DISPLAY='wayland-1' sets that variable to wayland-1, with or
    // without the quotes. Lines of another form are skipped.
    for (const QString& text : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = line.match(text.trimmed());
        if (match.hasMatch())
            qputenv(match.captured(1).toLatin1().constData(), match.captured(2).toLocal8Bit());
    }
    return true;
}

void WaylandSession::stop()
{
    if (!_started)
        return;
    // Cleared before the run, so a second call, such as the destructor's after an explicit stop(),
    // does nothing.
    _started = false;
    _run({ QStringLiteral("stop"), _dir->path() });
}

// _dir is null until start() has made it, so this and the methods below may only be called after
// start().
bool WaylandSession::colour(const QString& colour)
{
    return _run({ QStringLiteral("colour"), _dir->path(), colour });
}

bool WaylandSession::image(const QString& file)
{
    return _run({ QStringLiteral("image"), _dir->path(), file });
}

bool WaylandSession::redraw()
{
    return _run({ QStringLiteral("redraw"), _dir->path() });
}

bool WaylandSession::refuse(bool on)
{
    return _run({ QStringLiteral("refuse"), _dir->path(), on ? QStringLiteral("on") : QStringLiteral("off") });
}

int WaylandSession::chooser_calls() const
{
    // stop() keeps the folder object, so the files can still be looked for after it.
    QFile log(QDir(_dir->path()).filePath(QStringLiteral("chooser.log")));
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    // One line stands for one call. A log that cannot be opened counts as none.
    return int(log.readAll().count('\n'));
}

double WaylandSession::shown_at() const
{
    QFile file(QDir(_dir->path()).filePath(QStringLiteral("shown_at")));
    if (!file.open(QIODevice::ReadOnly))
        return 0.0;
    // Text that is not a number gives 0 as well, the same as a file that cannot be opened.
    return QString::fromLatin1(file.readAll()).trimmed().toDouble();
}

long WaylandSession::pid_of(const QString& part) const
{
    QFile file(QDir(_dir->path()).filePath(QStringLiteral("pids")));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Lines of the form: name pid start-time
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The empty piece after the last newline has one field and is passed over. For "sway 4242
        // 981" the part "sway" gives 4242; the first line with the name wins.
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 2 && QString::fromLatin1(fields[0]) == part)
            return fields[1].toLong();
    }
    return 0;
}

// Runs the script to its end, at most a minute, and reports whether it succeeded. The reason for a
// failure goes to error when the caller gave one, as start() does, and otherwise to the test's log
// as a warning.
bool WaylandSession::_run(const QStringList& arguments, QString* output, QString* error) const
{
    QProcess process;
    process.start(QStringLiteral("bash"), QStringList { script() } + arguments);
    const bool finished = process.waitForFinished(60000);
    if (!finished)
        process.kill();
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    // Filled on failure too, so callers must look at the return value before using it.
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    const bool ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok) {
        const QString reason = QStringLiteral("session.sh %1 failed: %2").arg(arguments.join(QLatin1Char(' ')), errors.trimmed());
        if (error)
            *error = reason;
        else
            qWarning("%s", qPrintable(reason));
    }
    return ok;
}
