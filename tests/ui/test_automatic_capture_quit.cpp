#include "core/application_core.h"
#include "support/screen_patch.h"
#include "support/test_platform.h"
#include "ui/main_window.h"
#include "utils/settings_manager.h"

#include <QPushButton>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <memory>

namespace {

const char* const watched_text = "1600,850,1800,1000";
// Nearly as large as the desktop still, beside the window.
const QRect busy(810, 280, 1100, 775);
const char* const busy_text = "810,280,1910,1055";

} // namespace

// The real executable, left while a monitoring loop runs: by the countdown
// with "Close app when finished", and by "Close". The process must end with
// status 0, which under the sanitizer builds also means no use of freed
// objects and no race on the way out.
class TestAutomaticCaptureQuit : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;

    struct Run
    {
        QString home;
        QPoint start;
        QPoint close;
    };

    // A home with a settings file whose profile watches the given area and
    // places the window at the top left.
    Run _prepare(const QString& name, double stop_after_minutes, bool close_on_finish, const char* area = watched_text)
    {
        Run run;
        run.home = _dir.filePath(name);
        const QString support = run.home + "/data/Tarnwick";
        QDir().mkpath(support);
        nlohmann::ordered_json profile;
        profile["save_path"] = (run.home + "/shots").toStdString();
        profile["screenshot_area"] = area;
        profile["monitor_area"] = area;
        profile["sensitivity"] = 50;
        profile["min_interval"] = 0.0;
        profile["auto_stop"] = { { "enabled", true }, { "duration", stop_after_minutes } };
        profile["intermittent"] = { { "interval", 5.0 }, { "duration", 10.0 } };
        profile["shortcut"] = { { "ctrl", true }, { "alt", true }, { "shift", true }, { "key", "C" } };
        profile["window"]
            = { { "size", { { "width", 800 }, { "height", 600 } } }, { "position", { { "x", 0 }, { "y", 0 } } } };
        profile["close_on_finish"] = close_on_finish;
        nlohmann::ordered_json document;
        document["profiles"]["SETTING 1"] = profile;
        document["current_profile"] = "SETTING 1";
        QFile file(support + "/settings.json");
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the settings file");
        file.write(QByteArray::fromStdString(document.dump(4)));
        file.close();

        return run;
    }

    // Where the buttons are in a window of the given size, measured on a
    // window of our own built from the same settings file and sized alike.
    static bool _measure(Run& run, const QSize& size)
    {
        SettingsManager store(run.home + "/data/Tarnwick/settings.json");
        ApplicationCore core(store, TestPlatform::desktop());
        MainWindow window(core);
        window.move(1000, 0);
        window.resize(size);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window) || window.size() != size)
            return false;
        const auto* start = control<QPushButton>(&window, "start_button");
        const auto* close = control<QPushButton>(&window, "close_button");
        run.start = start->mapTo(&window, start->rect().center());
        run.close = close->mapTo(&window, close->rect().center());
        return true;
    }

    static QSize _size_of(const QString& window)
    {
        QString shell;
        if (!_xdotool({ "getwindowgeometry", "--shell", window }, &shell))
            return {};
        QSize size;
        for (const QString& line : shell.split('\n')) {
            if (line.startsWith("WIDTH="))
                size.setWidth(line.mid(6).toInt());
            else if (line.startsWith("HEIGHT="))
                size.setHeight(line.mid(7).toInt());
        }
        return size;
    }

    static bool _xdotool(const QStringList& arguments, QString* output = nullptr)
    {
        QProcess xdotool;
        xdotool.start("xdotool", arguments);
        if (!xdotool.waitForFinished(5000) || xdotool.exitCode() != 0)
            return false;
        if (output)
            *output = QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed();
        return true;
    }

    static QString _window_of(const QProcess& application)
    {
        QString id;
        (void)QTest::qWaitFor(
            [&] {
                QString found;
                if (!_xdotool({ "search", "--onlyvisible", "--pid", QString::number(application.processId()), "--name",
                                  "^Tarnwick Mac$" },
                        &found))
                    return false;
                id = found.section('\n', 0, 0);
                return !id.isEmpty();
            },
            10000);
        return id;
    }

    static bool _click(const QString& window, const QPoint& at)
    {
        return _xdotool(
            { "mousemove", "--window", window, QString::number(at.x()), QString::number(at.y()), "click", "1" });
    }

    // A sanitizer run may point this test at another build of the executable.
    static QString _binary()
    {
        const QString other = qEnvironmentVariable("TARNWICK_BINARY_UNDER_TEST");
        return other.isEmpty() ? QStringLiteral(TARNWICK_BINARY) : other;
    }

    QProcessEnvironment _environment(const QString& home) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home);
        environment.insert("XDG_DATA_HOME", home + "/data");
        return environment;
    }

    // Starts the application and presses its "Start"; out collects its
    // standard output.
    bool _start_capture(QProcess& application, Run& run, QByteArray& out)
    {
        application.setProcessEnvironment(_environment(run.home));
        connect(&application, &QProcess::readyReadStandardOutput, this,
            [&] { out += application.readAllStandardOutput(); });
        application.start(_binary(), {});
        if (!application.waitForStarted())
            return false;
        const QString window = _window_of(application);
        if (window.isEmpty())
            return false;
        // Mapped is not yet painted and laid out: give it a moment.
        QTest::qWait(300);
        if (!_measure(run, _size_of(window)) || !_click(window, run.start))
            return false;
        const bool started = QTest::qWaitFor(
            [&] { return out.contains("Started monitoring with sensitivity 50% and min interval 0.0s"); }, 10000);
        if (!started)
            qWarning("no start after a click at %d,%d; the application wrote:\n%s", run.start.x(), run.start.y(),
                out.constData());
        return started;
    }

    void _verify_clean_exit(QProcess& application, const QByteArray& out)
    {
        QVERIFY(QTest::qWaitFor([&] { return application.state() == QProcess::NotRunning; }, 15000));
        const QByteArray errors = application.readAllStandardError();
        QVERIFY2(!errors.contains("Sanitizer"), errors.constData());
        QCOMPARE(application.exitStatus(), QProcess::NormalExit);
        QCOMPARE(application.exitCode(), 0);
        QVERIFY(out.contains("Stopped monitoring") || out.contains("Screenshot taken"));
    }

private Q_SLOTS:
    void countdown_end_with_close_on_finish_exits_with_status_zero()
    {
        Run run = _prepare("finish", 0.02, true);
        QProcess application;
        QByteArray out;
        QVERIFY(_start_capture(application, run, out));
        _verify_clean_exit(application, out);
        QVERIFY(out.endsWith("Stopped monitoring\n"));
    }

    void close_while_the_loop_saves_screenshots_exits_with_status_zero()
    {
        Run run = _prepare("close", 60.0, false, busy_text);
        // The loop is kept busy grabbing and encoding a real desktop, big and
        // slow to compress, when the window goes.
        const QImage desktop = QImage(QStringLiteral(TARNWICK_FIXTURES_DIR "/desktop_1143x775.png"))
                                   .copy(QRect(QPoint(0, 0), busy.size()));
        QVERIFY(!desktop.isNull());
        ScreenPatch still(busy.topLeft(), desktop);
        QVERIFY(still.show_on_screen());
        ScreenPatch cover(busy, Qt::blue);
        QTimer flicker;
        connect(&flicker, &QTimer::timeout, &cover, [&cover] { cover.setVisible(!cover.isVisible()); });
        flicker.start(150);

        QProcess application;
        QByteArray out;
        QVERIFY(_start_capture(application, run, out));
        QVERIFY(QTest::qWaitFor([&] { return out.count("Screenshot taken") >= 2; }, 10000));
        const QString window = _window_of(application);
        QVERIFY(_click(window, run.close));
        _verify_clean_exit(application, out);
        QVERIFY(!out.contains("Stopped monitoring"));

        // The loop was let finish what it had begun: no file cut off halfway.
        const QDir shots(run.home + "/shots");
        QCOMPARE(shots.entryList({ "*.part" }, QDir::Files | QDir::Hidden), QStringList());
        const QStringList files = shots.entryList({ "*.png" }, QDir::Files);
        QVERIFY(files.size() >= 2);
        for (const QString& name : files)
            QVERIFY2(!QImage(shots.filePath(name), "PNG").isNull(), qPrintable(name));
    }
};

// Not QTEST_MAIN: it fixes the font resolution at 96 dpi, and the measuring
// window must lay out exactly as the application's does.
int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    TestAutomaticCaptureQuit test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_automatic_capture_quit.moc"
