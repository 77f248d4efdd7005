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

#include <sys/resource.h>
#include <unistd.h>

namespace {

const char* const child_flag = "--leave-with-loop";

enum class Child { loop_ends, loop_stuck, no_thread };

// The child: a monitoring loop that ends at once, one whose grab takes far
// longer than the quit wait, or one whose thread cannot be made; then
// leaving. An exit handler tells whether static destruction ran.
int leave_with_loop(int argc, char* argv[], Child kind)
{
    QCoreApplication application(argc, argv);
    std::atexit([] { std::puts("exit handlers ran"); });
    if (kind == Child::no_thread) {
        // Root may always make threads; an unprivileged user with no room
        // for another task may not.
        const rlimit none { 0, 0 };
        if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &none) != 0)
            return 4;
    }
    QTemporaryDir folder;
    SettingsManager store(folder.filePath("settings.json"));
    auto script = std::make_shared<ScreenScript>();
    script->set_behaviour([](const QRect& area, int, Frame& frame) {
        frame = ScreenScript::solid_frame(area.width(), area.height(), 0);
    });
    if (kind == Child::loop_stuck)
        script->grab_time = std::chrono::seconds(20);
    ApplicationCore core(store, TestPlatform::scripted(script));
    CaptureRequest request;
    request.save_path = folder.filePath("shots");
    request.screenshot_area = request.monitor_area = QStringLiteral("0,0,10,10");
    request.auto_stop = false;
    QString error;
    QObject::connect(&core.capture(), &CaptureController::error, [&](const QString& message) { error = message; });
    const bool started = core.capture().start_capture(request);
    if (kind == Child::no_thread) {
        std::printf("%s\n", qPrintable(error));
        if (started || core.capture().state() != CaptureState::idle || core.engine_slot().engine())
            return 5;
    } else if (!started) {
        return 3;
    }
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
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("stuck");
        QTest::addColumn<QString>("error");
        QTest::newRow("loop ends at once") << "ends" << false << "";
        QTest::newRow("loop stuck in a grab") << "stuck" << true << "";
        // Nothing may be left registered for a loop that never ran.
        QTest::newRow("no thread for the loop")
            << "no-thread" << false << "Failed to start capture: Resource temporarily unavailable";
    }

    void leaving_waits_for_loops_or_leaves_them_safely()
    {
        QFETCH(QString, kind);
        QFETCH(bool, stuck);
        QFETCH(QString, error);
        if (kind == QLatin1String("no-thread") && geteuid() != 0)
            QSKIP("only root can become another user to run out of threads");
        QProcess child;
        if (kind == QLatin1String("no-thread")) {
            // LeakSanitizer needs a thread of its own to look for leaks at exit.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
            child.setProcessEnvironment(environment);
        }
        const QStringList arguments { QString::fromLatin1(child_flag), kind };
        const auto started = std::chrono::steady_clock::now();
        child.start(QCoreApplication::applicationFilePath(), arguments);
        QVERIFY(child.waitForFinished(15000));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const QString output = QString::fromUtf8(child.readAllStandardOutput());

        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 7);
        const QString stuck_line = QStringLiteral("A monitoring loop did not stop within 1000 ms; leaving without it");
        QCOMPARE(output.contains(stuck_line), stuck);
        if (!error.isEmpty())
            QVERIFY2(output.contains(error), qPrintable(output));
        // Static destruction would run under the stuck thread.
        QCOMPARE(output.contains(QStringLiteral("exit handlers ran")), !stuck);
        // The wait is bounded: far less than the stuck grab.
        QVERIFY2(seconds < 10.0, qPrintable(QString::number(seconds)));
    }
};

int main(int argc, char* argv[])
{
    if (argc >= 3 && std::strcmp(argv[1], child_flag) == 0) {
        const Child kind = std::strcmp(argv[2], "stuck") == 0 ? Child::loop_stuck
            : std::strcmp(argv[2], "no-thread") == 0          ? Child::no_thread
                                                              : Child::loop_ends;
        return leave_with_loop(1, argv, kind);
    }
    QCoreApplication application(argc, argv);
    TestApplicationCore test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_application_core.moc"
