#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// The notes of a talk as a Markdown file, which any Markdown viewer shows as
// the whole talk: a heading a picture with its time, the picture itself by its
// path relative to the notes, and the text read in it. Written under a
// temporary name and renamed into place, as the PDF is.
class NotesFile
{
public:
    struct Entry
    {
        QString picture;
        QDateTime time;
        // Empty when nothing was read in the picture.
        QString text;
    };

    // The Markdown text for notes kept in folder.
    static QString markdown(const QList<Entry>& entries, const QString& folder, bool recognised = true);
    // Throws std::runtime_error with the reason when path cannot be written.
    static void write(const QList<Entry>& entries, const QString& path, bool recognised = true);
};
