/*
 * Starts the built program as a child process and judges it from outside, by its output, its exit
 * status and the settings file it writes. Each test gives the child a home folder of its own
 * through the environment, one empty and one where a plain file blocks the support folder.
 */
#include "utils/settings_manager.h"

#include <QtTest>

// The real executable, started the way a user starts it.
class TestStartUp : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so both tests share it and keep apart by subfolder.
    QTemporaryDir _dir;

    QProcessEnvironment _environment(const QString& home) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home);
        environment.insert("XDG_DATA_HOME", home + "/data");
        return environment;
    }

private Q_SLOTS:
    void first_start_creates_the_support_folder_and_default_file()
    {
        const QString home = _dir.filePath("first");
        QDir().mkpath(home);
        QProcess application;
        application.setProcessEnvironment(_environment(home));
        application.start(TARNWICK_BINARY, {});
        QVERIFY(application.waitForStarted());
        const QString settings = home + "/data/Tarnwick/settings.json";
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(settings).size() > 0; }, 10000));
        // The core's event log reaches standard output: the window hands the
        // default profile's shortcut to the core, which arms it.
        QByteArray output;
        // Each read empties the channel and may end in the middle of a line, so the pieces are
        // added up across polls.
        QVERIFY(QTest::qWaitFor(
            [&] {
                output += application.readAllStandardOutput();
                return output.contains("Required key: C\n");
            },
            10000));
        QVERIFY2(output.contains("Required modifiers: [ctrl, alt, shift]\n"), output.constData());
        QTest::qWait(300);
        QCOMPARE(application.state(), QProcess::Running);
        application.terminate();
        application.waitForFinished();

        // The reference defaults are built in this process, so HOME has to match the child's for
        // values derived from it to be equal.
        qputenv("HOME", home.toUtf8());
        QFile file(settings);
        QVERIFY(file.open(QIODevice::ReadOnly));
        SettingsManager reference(_dir.filePath("reference.json"));
        QCOMPARE(file.readAll().toStdString(), SettingsManager::to_file_form(reference.get_default_settings()));
    }

    void blocked_support_folder_ends_with_status_one()
    {
        const QString home = _dir.filePath("blocked");
        QDir().mkpath(home + "/data");
        QFile blocker(home + "/data/Tarnwick");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QProcess application;
        application.setProcessEnvironment(_environment(home));
        application.start(TARNWICK_BINARY, {});
        QVERIFY(application.waitForFinished(10000));
        // Checked first, since an exit code means nothing after a crash.
        QCOMPARE(application.exitStatus(), QProcess::NormalExit);
        QCOMPARE(application.exitCode(), 1);
        QVERIFY(application.readAllStandardError().contains("Tarnwick"));
    }
};

QTEST_GUILESS_MAIN(TestStartUp)
#include "test_start_up.moc"
