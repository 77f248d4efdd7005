#include "cli/watch_command.h"
#include "support/test_platform.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const char* const child_flag = "--watch-and-stop";

// The child: a watch of a scripted screen, stopped by SIGTERM once its loop
// is in its first grab, which returns at once or takes far longer than the
// wait for loops on the way out. An exit handler tells whether static
// destruction ran.
int watch_and_stop(int argc, char* argv[], bool stuck, const QString& folder)
{
    QCoreApplication application(argc, argv);
    std::atexit([] { std::puts("exit handlers ran"); });
    auto script = std::make_shared<ScreenScript>();
    script->set_behaviour([](const QRect& area, int, Frame& frame) {
        frame = ScreenScript::solid_frame(area.width(), area.height(), 0);
    });
    if (stuck)
        script->grab_time = std::chrono::seconds(20);
    PlatformServices services = TestPlatform::scripted(script);
    CommandLineRequest request;
    request.command = CommandLineRequest::Command::watch;
    request.screenshot_area = request.monitor_area = QStringLiteral("0,0,10,10");
    request.folder = folder + QStringLiteral("/shots");
    WatchCommand command(request, folder + QStringLiteral("/settings.json"), std::move(services.create_screen_grabber),
        std::move(services.create_change_source));

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &application, [&poll, &script] {
        const std::lock_guard<std::mutex> guard(script->lock);
        if (script->grabs.isEmpty())
            return;
        poll.stop();
        std::raise(SIGTERM);
    });
    poll.start(20);
    return command.run();
}

} // namespace

class TestWatchCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stopping_waits_for_the_loop_or_leaves_it_safely_data()
    {
        QTest::addColumn<bool>("stuck");
        QTest::addColumn<int>("status");
        QTest::newRow("loop ends at once") << false << 0;
        // The run ended as asked, but its last file may be missing.
        QTest::newRow("loop stuck in a grab") << true << 1;
    }

    void stopping_waits_for_the_loop_or_leaves_it_safely()
    {
        QFETCH(bool, stuck);
        QFETCH(int, status);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QProcess child;
        const auto started = std::chrono::steady_clock::now();
        child.start(QCoreApplication::applicationFilePath(),
            { QString::fromLatin1(child_flag), stuck ? QStringLiteral("stuck") : QStringLiteral("ends"),
                folder.path() });
        QVERIFY(child.waitForFinished(15000));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const QString err = QString::fromUtf8(child.readAllStandardError());

        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == status, qPrintable(err));
        const QString stuck_line = QStringLiteral("A monitoring loop did not stop within 1000 ms; leaving without it");
        QCOMPARE(err.contains(stuck_line), stuck);
        // Static destruction would run under the stuck thread.
        QCOMPARE(out.contains(QStringLiteral("exit handlers ran")), !stuck);
        // The wait is bounded: far less than the stuck grab.
        QVERIFY2(seconds < 10.0, qPrintable(QString::number(seconds)));
    }
};

int main(int argc, char* argv[])
{
    if (argc >= 4 && std::strcmp(argv[1], child_flag) == 0)
        return watch_and_stop(1, argv, std::strcmp(argv[2], "stuck") == 0, QString::fromLocal8Bit(argv[3]));
    QCoreApplication application(argc, argv);
    TestWatchCommand test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_watch_command.moc"
