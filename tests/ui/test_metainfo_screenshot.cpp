#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

#include <set>

namespace {

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

int colour_count(const QImage& image)
{
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

// A profile of the kind the window is used with, so that the picture shows
// it at work rather than at its first start: areas on the screen, the slide
// sensitivity.
const char* const lecture_settings = R"({
    "profiles": {
        "Lecture": {
            "save_path": "/home/ada/Pictures/Lecture",
            "screenshot_area": "0,0,1280,720",
            "monitor_area": "0,0,1280,720",
            "sensitivity": 100,
            "min_interval": 1.0
        }
    },
    "current_profile": "Lecture",
    "window_state": { "x": 0, "y": 0, "width": 800, "height": 600 }
}
)";

} // namespace

// The screenshot that software centres show (data/screenshots/window.png,
// named in the metainfo) is the real window, taken here. The window is
// compared with the kept picture by size, which a change of the layout
// alters; TARNWICK_UPDATE_SCREENSHOT=1 replaces the kept picture with the
// new one.
class TestMetainfoScreenshot : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _home;

private Q_SLOTS:
    void window_is_the_kept_screenshot()
    {
        const QString settings_folder = _home.filePath(".local/share/Tarnwick");
        QVERIFY(QDir().mkpath(settings_folder));
        QFile settings(settings_folder + "/settings.json");
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(lecture_settings);
        settings.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", _home.path());
        environment.remove("XDG_DATA_HOME");
        // Not handed to a window that runs on the bus of the desktop.
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        QProcess application;
        application.setProcessEnvironment(environment);
        application.start(TARNWICK_BINARY, {});
        QVERIFY(application.waitForStarted());

        QString window;
        QVERIFY(QTest::qWaitFor(
            [&] {
                window = run("xdotool",
                    { "search", "--all", "--onlyvisible", "--pid", QString::number(application.processId()), "--name",
                        "^Tarnwick" })
                             .section('\n', 0, 0)
                             .trimmed();
                return !window.isEmpty();
            },
            10000));
        // Painted once two grabs a moment apart agree.
        QScreen* screen = QGuiApplication::primaryScreen();
        QImage picture;
        QImage previous;
        QVERIFY(QTest::qWaitFor(
            [&] {
                previous = picture;
                picture = screen->grabWindow(window.toULongLong()).toImage().convertToFormat(QImage::Format_RGB32);
                return !previous.isNull() && picture == previous && colour_count(picture) > 16;
            },
            10000));
        application.terminate();
        application.waitForFinished();

        const QString taken = QCoreApplication::applicationDirPath() + "/window.png";
        QVERIFY(picture.save(taken));
        const QString kept = QStringLiteral(TARNWICK_DATA_DIR "/screenshots/window.png");
        if (qEnvironmentVariableIntValue("TARNWICK_UPDATE_SCREENSHOT") == 1) {
            QFile::remove(kept);
            QVERIFY(picture.save(kept));
        }
        const QImage kept_picture(kept);
        QVERIFY2(!kept_picture.isNull(), qPrintable(kept + " cannot be read"));
        QVERIFY2(kept_picture.size() == picture.size(),
            qPrintable(QStringLiteral("The window is %1x%2, the screenshot in %3 %4x%5: run this test with "
                                      "TARNWICK_UPDATE_SCREENSHOT=1, or copy %6 there")
                           .arg(picture.width())
                           .arg(picture.height())
                           .arg(kept)
                           .arg(kept_picture.width())
                           .arg(kept_picture.height())
                           .arg(taken)));
    }
};

QTEST_MAIN(TestMetainfoScreenshot)
#include "test_metainfo_screenshot.moc"
