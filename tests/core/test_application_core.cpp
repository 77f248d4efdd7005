#include "core/application_core.h"
#include "support/test_platform.h"
#include "utils/settings_manager.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

const char* const child_flag = "--leave-with-loop";

// The child: a monitoring loop whose grab takes far longer than the quit
// wait, then leaving. An exit handler tells whether static destruction ran.
int leave_with_loop(int argc, char* argv[], bool stuck)
{
    QCoreApplication application(argc, argv);
    std::atexit([] { std::puts("exit handlers ran"); });
    QTemporaryDir folder;
    SettingsManager store(folder.filePath("settings.json"));
    auto script = std::make_shared<ScreenScript>();
    script->set_behaviour([](const QRect& area, int, Frame& frame) {
        frame.width = area.width();
        frame.height = area.height();
        frame.bytes_per_line = area.width() * 4;
        frame.pixels.assign(std::size_t(frame.bytes_per_line) * area.height(), 0);
    });
    if (stuck)
        script->grab_time = std::chrono::seconds(20);
    ApplicationCore core(store, TestPlatform::scripted(script));
    CaptureRequest request;
    request.save_path = folder.filePath("shots");
    request.screenshot_area = request.monitor_area = QStringLiteral("0,0,10,10");
    request.auto_stop = false;
    if (!core.capture().start_capture(request))
        return 3;
    // Lets the loop reach its first grab.
    QTest::qWait(300);
    return core.leave(7);
}

} // namespace

class TestApplicationCore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void leaving_waits_for_loops_or_leaves_them_safely_data()
    {
        QTest::addColumn<bool>("stuck");
        QTest::newRow("loop ends at once") << false;
        QTest::newRow("loop stuck in a grab") << true;
    }

    void leaving_waits_for_loops_or_leaves_them_safely()
    {
        QFETCH(bool, stuck);
        QProcess child;
        QStringList arguments { QString::fromLatin1(child_flag) };
        if (stuck)
            arguments << QStringLiteral("stuck");
        const auto started = std::chrono::steady_clock::now();
        child.start(QCoreApplication::applicationFilePath(), arguments);
        QVERIFY(child.waitForFinished(15000));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const QString output = QString::fromUtf8(child.readAllStandardOutput());

        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 7);
        const QString stuck_line = QStringLiteral("A monitoring loop did not stop within 1000 ms; leaving without it");
        QCOMPARE(output.contains(stuck_line), stuck);
        // Static destruction would run under the stuck thread.
        QCOMPARE(output.contains(QStringLiteral("exit handlers ran")), !stuck);
        // The wait is bounded: far less than the stuck grab.
        QVERIFY2(seconds < 10.0, qPrintable(QString::number(seconds)));
    }
};

int main(int argc, char* argv[])
{
    if (argc >= 2 && std::strcmp(argv[1], child_flag) == 0)
        return leave_with_loop(1, argv, argc >= 3 && std::strcmp(argv[2], "stuck") == 0);
    QCoreApplication application(argc, argv);
    TestApplicationCore test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_application_core.moc"
