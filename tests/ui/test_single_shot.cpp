/*
 * Presses the main window's single-shot button and checks what comes out: files on disk, the
 * capture counter, the event log and the message boxes. A coloured patch is put on the screen once
 * for the whole run, while each test gets its own temporary folder, settings, core and window. The
 * tests drive the window through its named controls and then read the results back from the core,
 * the window and the save folder. They read them straight after the click, so a shot has to be
 * finished by the time the click returns.
 */
#include "core/application_core.h"
#include "support/engine_log_recorder.h"
#include "support/modal_watcher.h"
#include "support/screen_patch.h"
#include "support/test_platform.h"
#include "ui/main_window.h"
#include "utils/settings_manager.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

class TestSingleShot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void one_press_gives_one_file();
    void presses_in_the_same_second_keep_every_file();
    void refusals_data();
    void refusals();

private:
    QStringList _files() const;
    QString _captures_shown() const;
    QString _patch_area() const;

    // The area text made from this rectangle is 1500,700,1564,748. One test spells those numbers
    // out, so the two must change together.
    const QRect _patch_rect { 1500, 700, 64, 48 };
    const QColor _patch_colour { 0x21, 0x8b, 0xe4 };
    // Made once and kept across tests; cleanup() leaves it alone.
    std::unique_ptr<ScreenPatch> _patch;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<ApplicationCore> _core;
    std::unique_ptr<MainWindow> _window;
    // The three control pointers belong to the window, so they are valid only from init() until
    // cleanup().
    QPushButton* _single_shot_button = nullptr;
    QLineEdit* _save_path_input = nullptr;
    QLineEdit* _screenshot_area_input = nullptr;
    std::unique_ptr<ModalWatcher> _boxes;
    // Lines the core's event log has emitted since init() connected to it, or since a test last
    // cleared the list.
    QStringList _event_log;
    // The folder the current test saves into. _files() lists it, so a test that types another path
    // must change this too.
    QString _save_path;
};

void TestSingleShot::initTestCase()
{
    _patch = std::make_unique<ScreenPatch>(_patch_rect, _patch_colour);
    QVERIFY(_patch->show_on_screen());
}

void TestSingleShot::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    // Set before the core and window are built, so that a path they derive from HOME falls in the
    // temporary folder.
    qputenv("HOME", _dir->path().toUtf8());
    _store = std::make_unique<SettingsManager>(_dir->filePath(QStringLiteral("settings.json")));
    _boxes = std::make_unique<ModalWatcher>();
    // The desktop's listener is not what these tests are about: the default
    // one never reports a key.
    _core = std::make_unique<ApplicationCore>(*_store, TestPlatform::desktop());
    _window = std::make_unique<MainWindow>(*_core);
    _single_shot_button = control<QPushButton>(_window.get(), "single_shot_button");
    _save_path_input = control<QLineEdit>(_window.get(), "save_path_input");
    _screenshot_area_input = control<QLineEdit>(_window.get(), "screenshot_area_input");
    QVERIFY(_single_shot_button && _save_path_input && _screenshot_area_input);
    // _captures_shown() uses this label without a check of its own, so a missing one has to stop
    // the test here.
    QVERIFY(control<QLabel>(_window.get(), "captures_label"));
    _window->move(100, 100);
    _window->show();
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    // The test object outlives each test, so lines of the previous one would still be here.
    _event_log.clear();
    connect(
        &_core->event_log(), &EventLog::event_logged, this, [this](const QString& line) { _event_log.append(line); });
    // A folder that does not exist yet: the engine makes it.
    _save_path = _dir->filePath(QStringLiteral("shots/today"));
    _save_path_input->setText(_save_path);
    _screenshot_area_input->setText(_patch_area());
    // A single shot has to work with no monitor area set.
    control<QLineEdit>(_window.get(), "monitor_area_input")->clear();
}

// Takes things down from the user to the used: the window was built on the core and the core on
// the store. Without this, init() would replace the store while the old core and window still
// existed.
void TestSingleShot::cleanup()
{
    _window.reset();
    _core.reset();
    _boxes.reset();
    _store.reset();
    _dir.reset();
}

QStringList TestSingleShot::_files() const
{
    // Hidden files count too, so a leftover under a dotted name would be noticed. A folder that
    // does not exist gives an empty list.
    return QDir(_save_path).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QString TestSingleShot::_captures_shown() const
{
    return control<QLabel>(_window.get(), "captures_label")->text();
}

QString TestSingleShot::_patch_area() const
{
    // The text wants edges just past the area, while QRect::right() and bottom() name the last
    // pixel inside: 1500 + 64 - 1 = 1563, plus 1 gives 1564. Without the additions the image would
    // be 63 by 47.
    return QStringLiteral("%1,%2,%3,%4")
        .arg(_patch_rect.left())
        .arg(_patch_rect.top())
        .arg(_patch_rect.right() + 1)
        .arg(_patch_rect.bottom() + 1);
}

void TestSingleShot::one_press_gives_one_file()
{
    QCOMPARE(_core->capture().captures(), 0);
    QTest::mouseClick(_single_shot_button, Qt::LeftButton);

    QCOMPARE(_files().size(), 1);
    // The path is built from the name found on disk, so the last log line below must name the file
    // that really exists.
    const QString path = QDir(_save_path).filePath(_files().first());
    QCOMPARE(_core->capture().captures(), 1);
    QCOMPARE(_captures_shown(), QStringLiteral("1"));
    QCOMPARE(_event_log,
        (QStringList { QStringLiteral("single_shot method triggered"), QStringLiteral("Save path: %1").arg(_save_path),
            QStringLiteral("Screenshot area: 1500,700,1564,748"), QStringLiteral("Creating ScreenCapture instance"),
            QStringLiteral("Attempting to capture screenshot"),
            QStringLiteral("Screenshot captured successfully: %1").arg(path) }));
    QVERIFY(_boxes->boxes.isEmpty());

    // The file holds the pixels that were on the screen.
    const QImage image(path);
    QCOMPARE(image.size(), _patch_rect.size());
    QVERIFY(!image.hasAlphaChannel());
    // The colours must match exactly, which a lossy file format could break.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(QColor(image.pixel(x, y)), _patch_colour);
}

// Quick presses must not overwrite one another: three clicks have to leave three differently named
// files, and the log must name those same three.
void TestSingleShot::presses_in_the_same_second_keep_every_file()
{
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(_single_shot_button, Qt::LeftButton);
    const QStringList files = _files();
    QCOMPARE(files.size(), 3);
    QCOMPARE(_core->capture().captures(), 3);
    QCOMPARE(_captures_shown(), QStringLiteral("3"));
    QStringList reported;
    // The prefix is 34 characters long, so mid(34) leaves the path alone.
    for (const QString& line : _event_log)
        if (line.startsWith(QStringLiteral("Screenshot captured successfully: ")))
            reported.append(QFileInfo(line.mid(34)).fileName());
    // The log is in order of pressing and _files() in order of name; sorting makes them
    // comparable.
    reported.sort();
    QCOMPARE(reported, files);
    for (const QString& file : files)
        QVERIFY(!QImage(QDir(_save_path).filePath(file)).isNull());
}

void TestSingleShot::refusals_data()
{
    // An empty save_path clears the field, "blocked" puts a file in the way, and another value
    // keeps the folder from init(). An empty engine_error means that the engine must log no error.
    QTest::addColumn<QString>("save_path");
    QTest::addColumn<QString>("area");
    QTest::addColumn<QStringList>("last_lines");
    QTest::addColumn<QString>("engine_error");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("box_text");

    // The column holds an int, and QTest wants each value in exactly the column's type, hence the
    // int here and the cast in the last row.
    const int warning = QMessageBox::Warning;
    QTest::newRow("no save path") << ""
                                  << "1,1,5,5" << QStringList { QStringLiteral("Error: No save path set") } << ""
                                  << warning << "Please set a save path first.";
    QTest::newRow("no screenshot area") << "default"
                                        << "" << QStringList { QStringLiteral("Error: No screenshot area set") } << ""
                                        << warning << "Please set a screenshot area first.";
    // Left and right are both 10, so the area has no width. Unlike the empty texts, this one gets
    // as far as the capture attempt.
    QTest::newRow("invalid area") << "default"
                                  << "10,10,10,20"
                                  << QStringList { QStringLiteral("Attempting to capture screenshot"),
                                         QStringLiteral("Screenshot capture failed - no filename returned") }
                                  << "Invalid screenshot area dimensions: 10,10,10,20" << warning
                                  << "Failed to capture screenshot: Invalid screenshot area dimensions: 10,10,10,20";
    QTest::newRow("save folder blocked by a file")
        << "blocked"
        << "1,1,5,5"
        << QStringList { QStringLiteral("Creating ScreenCapture instance"), QStringLiteral("Error in single_shot: ") }
        << "" << int(QMessageBox::Critical) << "Failed to capture screenshot: ";
}

void TestSingleShot::refusals()
{
    QFETCH(QString, save_path);
    QFETCH(QString, area);
    QFETCH(QStringList, last_lines);
    QFETCH(QString, engine_error);
    QFETCH(int, icon);
    QFETCH(QString, box_text);

    // One shot before, so that a count reset by the refusal would show.
    QVERIFY(_core->capture().single_shot(_dir->filePath(QStringLiteral("earlier")), _patch_area()));
    QCOMPARE(_captures_shown(), QStringLiteral("1"));
    _event_log.clear();

    if (save_path == QLatin1String("blocked")) {
        QFile blocker(_dir->filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        // The parent of this path is a regular file, so the folder cannot be created.
        _save_path = blocker.fileName() + QStringLiteral("/shots");
    } else if (save_path.isEmpty()) {
        _save_path.clear();
    }
    _save_path_input->setText(_save_path);
    _screenshot_area_input->setText(area);

    EngineLogRecorder log;
    QTest::mouseClick(_single_shot_button, Qt::LeftButton);
    QVERIFY(_boxes->wait_for_boxes(1));

    QCOMPARE(_boxes->boxes.size(), 1);
    QCOMPARE(int(_boxes->boxes.first().icon), icon);
    QCOMPARE(_boxes->boxes.first().title, QStringLiteral("Error"));
    QVERIFY2(_boxes->boxes.first().text.startsWith(box_text), qPrintable(_boxes->boxes.first().text));
    QCOMPARE(_event_log.mid(0, 3),
        (QStringList { QStringLiteral("single_shot method triggered"), QStringLiteral("Save path: %1").arg(_save_path),
            QStringLiteral("Screenshot area: %1").arg(area) }));
    // The check above has proved at least three lines and no row expects more than two, so the
    // start index cannot be negative.
    const QStringList tail = _event_log.mid(_event_log.size() - last_lines.size());
    // Only beginnings are compared, because the blocked row's last line ends in a reason that the
    // table does not spell out.
    for (int i = 0; i < last_lines.size(); ++i)
        QVERIFY2(tail[i].startsWith(last_lines[i]), qPrintable(tail[i]));
    if (icon == QMessageBox::Critical) {
        // The box carries the same reason as the log line.
        QCOMPARE(_boxes->boxes.first().text.mid(box_text.size()), tail.last().mid(last_lines.last().size()));
        // Two empty reasons would also have compared equal.
        QVERIFY(!tail.last().mid(last_lines.last().size()).isEmpty());
    }
    QCOMPARE(log.errors(), engine_error.isEmpty() ? QStringList() : QStringList { engine_error });
    QCOMPARE(_core->capture().captures(), 1);
    QCOMPARE(_captures_shown(), QStringLiteral("1"));
    // An empty path would make QDir list the working directory instead.
    if (!_save_path.isEmpty())
        QCOMPARE(_files(), QStringList());
}

QTEST_MAIN(TestSingleShot)
#include "test_single_shot.moc"
