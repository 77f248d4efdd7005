#include "utils/notes_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QUrl>

#include <stdexcept>

namespace {

std::runtime_error failure(const QString& reason)
{
    return std::runtime_error(reason.toStdString());
}

// What was read stays text: a character Markdown would take as markup is
// escaped, wherever it would be taken so.
QString escaped_line(const QString& line)
{
    static const QString anywhere = QStringLiteral("\\`*_[]<>");
    QString text;
    text.reserve(line.size() + 8);
    for (const QChar c : line) {
        if (anywhere.contains(c))
            text += QLatin1Char('\\');
        text += c;
    }
    // A heading, a quote, a list item or a rule at the start of a line.
    if (!text.isEmpty() && QStringLiteral("#>+-=|").contains(text.front()))
        text.prepend(QLatin1Char('\\'));
    qsizetype digits = 0;
    while (digits < text.size() && text.at(digits).isDigit())
        ++digits;
    if (digits > 0 && digits < text.size()
        && (text.at(digits) == QLatin1Char('.') || text.at(digits) == QLatin1Char(')')))
        text.insert(digits, QLatin1Char('\\'));
    return text;
}

// Lines of a slide are lines, not a paragraph run together: each ends in a
// hard line break, and blocks stay apart by one blank line.
QString paragraphs(const QString& text)
{
    QStringList blocks;
    QStringList lines;
    const auto close_block = [&] {
        if (!lines.isEmpty())
            blocks.append(lines.join(QStringLiteral("  \n")));
        lines.clear();
    };
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.simplified();
        if (line.isEmpty())
            close_block();
        else
            lines.append(escaped_line(line));
    }
    close_block();
    return blocks.join(QStringLiteral("\n\n"));
}

} // namespace

QString NotesFile::markdown(const QList<Entry>& entries, const QString& folder, bool recognised)
{
    const QDir place(folder);
    QString text = QStringLiteral("# Notes\n");
    for (const Entry& entry : entries) {
        const QString relative = place.relativeFilePath(QFileInfo(entry.picture).absoluteFilePath());
        const QString name = QFileInfo(entry.picture).fileName();
        text += QStringLiteral("\n## %1\n\n![%2](%3)\n")
                    .arg(entry.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), escaped_line(name),
                        QString::fromLatin1(QUrl::toPercentEncoding(relative, "/")));
        const QString body = paragraphs(entry.text);
        if (!body.isEmpty())
            text += QLatin1Char('\n') + body + QLatin1Char('\n');
        else if (recognised)
            text += QStringLiteral("\n*No text was found in this picture.*\n");
    }
    return text;
}

void NotesFile::write(const QList<Entry>& entries, const QString& path, bool recognised)
{
    const QString folder = QFileInfo(path).absolutePath();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = markdown(entries, folder, recognised).toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}
