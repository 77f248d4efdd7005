#include "platform/desktop_folder_opener.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// The desktop's own opener, with the programs it finds on PATH under the
// test's control. Qt looks the program up on the first call that finds none
// yet, and keeps the one it found: the case without one runs first.
class TestDesktopFolderOpener : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(_dir.filePath("empty")));
        QVERIFY(QDir().mkpath(_dir.filePath("bin")));
        QVERIFY(QDir().mkpath(_dir.filePath("folder")));
    }

    void with_no_program_on_the_path_it_says_so()
    {
        qputenv("PATH", _dir.filePath("empty").toUtf8());
        DesktopFolderOpener opener;
        QVERIFY(!opener.open_folder(_dir.filePath("folder")));
    }

    void hands_the_folder_to_xdg_open()
    {
        QFile script(_dir.filePath("bin/xdg-open"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
        qputenv("PATH", (_dir.filePath("bin") + ":/usr/bin:/bin").toUtf8());

        DesktopFolderOpener opener;
        QVERIFY(opener.open_folder(_dir.filePath("folder")));
        QFile arguments(script.fileName() + ".args");
        QVERIFY(QTest::qWaitFor([&] { return arguments.size() > 0; }, 5000));
        QVERIFY(arguments.open(QIODevice::ReadOnly));
        QCOMPARE(
            QString::fromUtf8(arguments.readAll()), QUrl::fromLocalFile(_dir.filePath("folder")).toString() + "\n");
    }
};

QTEST_MAIN(TestDesktopFolderOpener)
#include "test_desktop_folder_opener.moc"
