/*
 * Checks SaveFolder on real folders in a temporary place: where browsing starts for a typed path,
 * and what opening a folder creates, shows and warns of. RecordingOpener takes the desktop's
 * place, noting the paths it is given and returning a preset answer, so no program is started.
 */
#include "core/save_folder.h"
#include "platform/folder_opener.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

namespace {

// A desktop that records what it was asked to show; answering false stands
// for a desktop with no program that opens folders.
class RecordingOpener : public FolderOpener
{
public:
    bool answer = true;
    QStringList opened;

    bool open_folder(const QString& path) override
    {
        opened << path;
        return answer;
    }
};

} // namespace

class TestSaveFolder : public QObject
{
    Q_OBJECT

private:
    // One folder serves the whole run, as init does not replace it. What a test creates stays for
    // the later ones, so new tests need names of their own.
    QTemporaryDir _dir;

private Q_SLOTS:
    // Runs before every row; mkpath also succeeds for a folder that already exists, so repeating
    // it does no harm.
    void init()
    {
        qputenv("HOME", _dir.filePath("home").toUtf8());
        QVERIFY(QDir().mkpath(_dir.filePath("home")));
        QVERIFY(QDir().mkpath(_dir.filePath("shots/2024")));
    }

    void browse_starts_at_the_nearest_existing_folder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("start");
        // clang-format off
        QTest::newRow("existing folder") << "shots/2024" << "shots/2024";
        QTest::newRow("with a trailing slash") << "shots/2024/" << "shots/2024";
        // Neither "june" nor "2025" exists, so the search climbs two levels and ends at "shots".
        QTest::newRow("not made yet") << "shots/2025/june" << "shots";
        QTest::newRow("empty") << "" << "home";
        QTest::newRow("blank") << "  " << "home";
        // clang-format on
    }

    void browse_starts_at_the_nearest_existing_folder()
    {
        QFETCH(QString, path);
        QFETCH(QString, start);
        // A blank path goes in as it is, because joined to the temporary folder it would no longer
        // be blank.
        const QString typed = path.trimmed().isEmpty() ? path : _dir.filePath(path);
        QCOMPARE(SaveFolder::browse_start(typed), _dir.filePath(start));
    }

    void browse_from_a_file_starts_in_its_folder()
    {
        QFile file(_dir.filePath("shots/note.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(SaveFolder::browse_start(file.fileName()), _dir.filePath("shots"));
    }

    void open_creates_a_missing_folder_first()
    {
        RecordingOpener opener;
        SaveFolder folder(opener);
        QSignalSpy warnings(&folder, &SaveFolder::warning);
        const QString path = _dir.filePath("new/deeper");
        QVERIFY(folder.open(path));
        QVERIFY(QFileInfo(path).isDir());
        // The opener has to get the path once, and exactly as it was passed to open.
        QCOMPARE(opener.opened, QStringList { path });
        QVERIFY(warnings.isEmpty());
    }

    void open_with_an_empty_path_does_nothing()
    {
        RecordingOpener opener;
        SaveFolder folder(opener);
        QSignalSpy warnings(&folder, &SaveFolder::warning);
        QVERIFY(!folder.open(QString()));
        QVERIFY(opener.opened.isEmpty());
        QVERIFY(warnings.isEmpty());
    }

    void open_warns_when_the_folder_cannot_be_made()
    {
        // Tests run as root: a file in the way is what stops the folder.
        QFile blocker(_dir.filePath("blocked"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        RecordingOpener opener;
        SaveFolder folder(opener);
        QSignalSpy warnings(&folder, &SaveFolder::warning);
        const QString path = _dir.filePath("blocked/shots");
        QVERIFY(!folder.open(path));
        // With no folder to show, the opener must not be asked at all.
        QVERIFY(opener.opened.isEmpty());
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(warnings.at(0).at(0).toString(), QStringLiteral("Could not create the folder %1.").arg(path));
    }

    void open_warns_when_no_program_opens_folders()
    {
        RecordingOpener opener;
        opener.answer = false;
        SaveFolder folder(opener);
        QSignalSpy warnings(&folder, &SaveFolder::warning);
        // init has made "shots", so the failure can only come from the opener's answer.
        QVERIFY(!folder.open(_dir.filePath("shots")));
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(warnings.at(0).at(0).toString(),
            QStringLiteral("No program could open the folder %1.").arg(_dir.filePath("shots")));
    }
};

QTEST_GUILESS_MAIN(TestSaveFolder)
#include "test_save_folder.moc"
