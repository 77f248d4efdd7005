/*
 * Checks the Markdown that NotesFile produces from pictures, times and read text. One case goes
 * through write and reads the file back byte for byte; the text cases call markdown, which returns
 * the same kind of text without needing a file on disk. Qt Test runs read_text_stays_text once for
 * each row of the slot with the _data suffix. The last case makes writing impossible and looks at
 * both the exception and what is left in the folder.
 */
#include "utils/notes_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

// Markdown notes: a heading a picture with its time, the picture by its path
// relative to the notes, and what was read in it kept as text.
class TestNotesFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void every_picture_is_named_with_its_time_and_text();
    void read_text_stays_text_data();
    void read_text_stays_text();
    void notes_without_text();
    void a_path_that_cannot_be_written_fails();
};

void TestNotesFile::every_picture_is_named_with_its_time_and_text()
{
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("talk/shots")));
    const QString notes = folder.filePath(QStringLiteral("talk/notes.md"));
    // The names hold a space and brackets, which would end a Markdown link target early, so the
    // links need %20, %28 and %29 while the label keeps the plain name. The second picture lies
    // outside the notes' folder, so its path must climb with "../".
    const QList<NotesFile::Entry> entries {
        { folder.filePath(QStringLiteral("talk/shots/slide 1.png")), QDateTime(QDate(2024, 3, 14), QTime(9, 5, 7)),
            QStringLiteral("Glaciers carve valleys\nslowly\n\nRivers deposit sediment\n") },
        { folder.filePath(QStringLiteral("elsewhere/slide(2).png")), QDateTime(QDate(2024, 3, 14), QTime(9, 7, 30)),
            QStringLiteral("Summary") },
    };
    NotesFile::write(entries, notes);
    QFile file(notes);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The two blanks after "valleys" are Markdown's hard line break; without them a reader would
    // join the two lines. The empty line stays a paragraph break.
    QCOMPARE(text,
        QStringLiteral("# Notes\n"
                       "\n## 2024-03-14 09:05:07\n\n![slide 1.png](shots/slide%201.png)\n"
                       "\nGlaciers carve valleys  \nslowly\n\nRivers deposit sediment\n"
                       "\n## 2024-03-14 09:07:30\n\n![slide(2).png](../elsewhere/slide%282%29.png)\n"
                       "\nSummary\n"));
}

void TestNotesFile::read_text_stays_text_data()
{
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("written");

    QTest::newRow("a heading") << "# not a heading"
                               << "\\# not a heading";
    QTest::newRow("emphasis and code") << "a *b* _c_ `d`"
                                       << "a \\*b\\* \\_c\\_ \\`d\\`";
    QTest::newRow("a list item") << "- item"
                                 << "\\- item";
    // Escaping the dot is enough to stop a list, and the digits stay as they were read.
    QTest::newRow("a numbered item") << "12. item"
                                     << "12\\. item";
    QTest::newRow("a link and markup") << "[x](y) <b>"
                                       << "\\[x\\](y) \\<b\\>";
    // Four or more leading blanks would start a code block, so they go, and the inner run of three
    // shrinks to one.
    QTest::newRow("spaces that would make code") << "        indented   words"
                                                 << "indented words";
}

void TestNotesFile::read_text_stays_text()
{
    QFETCH(QString, read);
    QFETCH(QString, written);
    const QString text
        = NotesFile::markdown({ { QStringLiteral("/notes/a.png"), QDateTime(QDate(2024, 1, 1), QTime(0, 0)), read } },
            QStringLiteral("/notes"));
    QVERIFY2(text.endsWith(QStringLiteral("![a.png](a.png)\n\n") + written + QLatin1Char('\n')), qPrintable(text));
}

void TestNotesFile::notes_without_text()
{
    const QList<NotesFile::Entry> entries { { QStringLiteral("/notes/a.png"), QDateTime(QDate(2024, 1, 1), QTime(0, 0)),
        QStringLiteral(" \n\n") } };
    // Read, and nothing found; and not read at all.
    QVERIFY(NotesFile::markdown(entries, QStringLiteral("/notes"))
                .endsWith(QStringLiteral("![a.png](a.png)\n\n*No text was found in this picture.*\n")));
    // With false as the last argument nothing may follow the picture, not even the line saying
    // that no text was found.
    QVERIFY(
        NotesFile::markdown(entries, QStringLiteral("/notes"), false).endsWith(QStringLiteral("![a.png](a.png)\n")));
}

void TestNotesFile::a_path_that_cannot_be_written_fails()
{
    QTemporaryDir folder;
    // An ordinary file stands where the path needs a folder, which fails whatever rights the user
    // running the test has.
    QFile blocker(folder.filePath(QStringLiteral("blocked")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = folder.filePath(QStringLiteral("blocked/notes.md"));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, NotesFile::write({}, path));
    // Hidden files are listed too, so a leftover temporary file would show.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("blocked") });
}

QTEST_GUILESS_MAIN(TestNotesFile)
#include "test_notes_file.moc"
