/*
 * Clicks, drags and types in a main window on a real display, then reads the outcome in three
 * places: the read-only list field, the JSON settings file and the options of the capture engine
 * in the slot. Each test starts from a fresh temporary directory, over which a settings manager,
 * an application core and a window are built in that order. Building them again over the same
 * directory serves as a program restart. Drawing and saving are asynchronous, so their helpers
 * wait for the effect and return a bool for the test to verify.
 */
#include "core/application_core.h"
#include "support/engine_log_recorder.h"
#include "support/modal_watcher.h"
#include "support/screen_patch.h"
#include "support/test_platform.h"
#include "ui/area_selector.h"
#include "ui/main_window.h"
#include "ui/screen_overlay.h"
#include "utils/screen_capture.h"
#include "utils/settings_manager.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QtTest>

#include <memory>

namespace {

// Away from the window, which sits at the top left.
const QRect watched(1600, 850, 200, 150);
// The same rectangle as left,top,right,bottom, with right and bottom one past the last pixel: 1600
// + 200 = 1800 and 850 + 150 = 1000. Keep the two constants in step.
const QString watched_text = QStringLiteral("1600,850,1800,1000");

// A file that cannot be opened gives the same empty result as an empty one.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Areas where changes never count, through the real window: drawn on the
// overlay, listed, stored in the profile, and left out of the change check
// of a capture that watches real pixels on the X server.
class TestIgnoreAreas : public QObject
{
    Q_OBJECT

private:
    // Held by pointer so that each test can have a new directory; within one test it outlives the
    // windows opened over it, which lets settings survive a reopening.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<ApplicationCore> _core;
    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<ModalWatcher> _modals;

    QString _settings_file() const { return _dir->filePath("settings.json"); }

    template <typename Control> Control* _control(const char* name) const
    {
        return required_control<Control>(_window.get(), name);
    }
    QLineEdit* _listed() const { return _control<QLineEdit>("ignore_areas_input"); }
    QComboBox* _combo() const { return _control<QComboBox>("profile_combo"); }

    // Serves as both the first start and a restart: everything is rebuilt from the settings file,
    // so what the new window shows can only have come from disk. The old window goes before the
    // core it was built on, and the core before the settings manager it refers to is replaced.
    void _open_window()
    {
        _window.reset();
        _core.reset();
        _store = std::make_unique<SettingsManager>(_settings_file());
        _core = std::make_unique<ApplicationCore>(*_store, TestPlatform::desktop());
        _window = std::make_unique<MainWindow>(*_core);
        _window->move(40, 40);
        _window->show();
        // No window manager hands out the focus under Xvfb.
        _window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
    }

    // A drag on the overlay that "Add Ignore Area" opens, in the overlay's
    // coordinates, which are the screen's under Xvfb.
    bool _draw_ignore_area(const QPoint& from, const QPoint& to)
    {
        QTest::mouseClick(_control<QPushButton>("add_ignore_area_button"), Qt::LeftButton);
        // Turns null by itself once the selector is destroyed, which the wait at the end relies on
        // to know that the drawing is over.
        QPointer<AreaSelector> selector;
        if (!QTest::qWaitFor([&] {
                selector = _window->findChild<AreaSelector*>();
                return selector && !selector->overlays().isEmpty();
            }))
            return false;
        ScreenOverlay* overlay = selector->overlays().value(0);
        if (!QTest::qWaitForWindowExposed(overlay))
            return false;
        if (selector->hint() != QStringLiteral("Drag to select an area to ignore (Esc to cancel)"))
            return false;
        // The events go to the native window handle in screen-sized coordinates. Both end pixels
        // belong to the area, so a drag from 100,100 to 300,250 is listed as 100,100,301,251.
        QTest::mousePress(overlay->windowHandle(), Qt::LeftButton, {}, from);
        QTest::mouseMove(overlay->windowHandle(), (from + to) / 2);
        QTest::mouseMove(overlay->windowHandle(), to);
        QTest::mouseRelease(overlay->windowHandle(), Qt::LeftButton, {}, to);
        // The list may be read only after this: the window is back and the selector is gone.
        return QTest::qWaitFor([&] { return _window->isVisible() && !selector; });
    }

    // The watcher keeps the boxes of earlier saves, so the count is taken before the click and one
    // more is awaited. Without that, an older Success box could pass for this one.
    bool _save()
    {
        const int before = _modals->boxes.size();
        QTest::mouseClick(_control<QPushButton>("save_button"), Qt::LeftButton);
        return _modals->wait_for_boxes(before + 1) && _modals->boxes.last().title == QStringLiteral("Success");
    }

    // Parses the file anew at each call, so it tells what was really written and not what the
    // window holds in memory.
    Profile _stored(const char* name) const
    {
        return SettingsDocument::parse(file_bytes(_settings_file()).toStdString())["profiles"][name];
    }

private Q_SLOTS:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        // Set before the core and window exist, so that a home directory looked up while they are
        // built is already the temporary one.
        qputenv("HOME", _dir->path().toUtf8());
        _modals = std::make_unique<ModalWatcher>();
        _open_window();
    }

    // Takes things down against their dependencies: the window uses the core and the core uses the
    // store. The directory goes last, since destroying it deletes the settings file.
    void cleanup()
    {
        _window.reset();
        _core.reset();
        _store.reset();
        _modals.reset();
        _dir.reset();
    }

    void drawn_listed_saved_and_loaded_again()
    {
        QVERIFY(_listed()->isReadOnly());
        QCOMPARE(_listed()->text(), QString());

        QVERIFY(_draw_ignore_area(QPoint(100, 100), QPoint(300, 250)));
        QCOMPARE(_listed()->text(), QStringLiteral("100,100,301,251"));
        // Backwards, and added after the first.
        QVERIFY(_draw_ignore_area(QPoint(900, 700), QPoint(500, 400)));
        // The corners are sorted before the end pixel is added: x runs from 500 to 900 and y from
        // 400 to 700, which gives 500,400,901,701. The order of the list is the order of drawing,
        // not of position.
        QCOMPARE(_listed()->text(), QStringLiteral("100,100,301,251; 500,400,901,701"));
        // Escape adds nothing.
        QTest::mouseClick(_control<QPushButton>("add_ignore_area_button"), Qt::LeftButton);
        // The selector can exist before it has an overlay, so both are awaited before the first
        // overlay is taken.
        QTRY_VERIFY(_window->findChild<AreaSelector*>() && !_window->findChild<AreaSelector*>()->overlays().isEmpty());
        ScreenOverlay* overlay = _window->findChild<AreaSelector*>()->overlays().value(0);
        QVERIFY(QTest::qWaitForWindowExposed(overlay));
        QTest::keyPress(overlay->windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(_window->isVisible());
        QCOMPARE(_listed()->text(), QStringLiteral("100,100,301,251; 500,400,901,701"));

        QVERIFY(_save());
        // Compares the exact JSON text: an array of strings, one per area, in the order of the
        // list.
        QCOMPARE(QString::fromStdString(_stored("SETTING 1")["ignore_areas"].dump()),
            QStringLiteral(R"(["100,100,301,251","500,400,901,701"])"));

        // A new start shows them again.
        _open_window();
        QCOMPARE(_listed()->text(), QStringLiteral("100,100,301,251; 500,400,901,701"));

        // Cleared and saved, the profile is written as one that never had any.
        QTest::mouseClick(_control<QPushButton>("clear_ignore_areas_button"), Qt::LeftButton);
        QCOMPARE(_listed()->text(), QString());
        QVERIFY(_save());
        // The key itself must be gone; an empty array would fail here.
        QVERIFY(!_stored("SETTING 1").contains("ignore_areas"));
        _open_window();
        QCOMPARE(_listed()->text(), QString());
    }

    // Each profile shows its own; New keeps the ones shown, Delete shows
    // those of the profile selected after it.
    void profiles_carry_them()
    {
        // 100 by 50 pixels with both ends counted: x from 10 to 109 and y from 20 to 69, hence
        // 10,20,110,70 below.
        QVERIFY(_draw_ignore_area(QPoint(10, 20), QPoint(109, 69)));
        QVERIFY(_save());
        // The answer must be ready before the click, which brings up the question for the new
        // profile's name.
        _modals->input_answers = { QStringLiteral("Plain") };
        QTest::mouseClick(_control<QPushButton>("new_button"), Qt::LeftButton);
        QTRY_COMPARE(_combo()->currentText(), QStringLiteral("Plain"));
        QCOMPARE(_listed()->text(), QStringLiteral("10,20,110,70"));
        QTest::mouseClick(_control<QPushButton>("clear_ignore_areas_button"), Qt::LeftButton);
        QVERIFY(_save());
        QVERIFY(!_stored("Plain").contains("ignore_areas"));

        // Going there and back shows that clearing and saving in one profile left the other's
        // areas alone.
        _combo()->setCurrentText(QStringLiteral("SETTING 1"));
        QCOMPARE(_listed()->text(), QStringLiteral("10,20,110,70"));
        _combo()->setCurrentText(QStringLiteral("Plain"));
        QCOMPARE(_listed()->text(), QString());

        // Delete acts on the selected profile, so the one with areas is selected first. The list
        // must then turn empty with the switch to the remaining profile.
        _combo()->setCurrentText(QStringLiteral("SETTING 1"));
        _modals->question_answer = QMessageBox::Yes;
        QTest::mouseClick(_control<QPushButton>("delete_button"), Qt::LeftButton);
        QTRY_COMPARE(_combo()->currentText(), QStringLiteral("Plain"));
        QCOMPARE(_listed()->text(), QString());
    }

    // As an edit of the monitor area field does, an area added while capture
    // runs counts from the next start.
    void added_while_running_counts_from_the_next_start()
    {
        _control<QLineEdit>("save_path_input")->setText(_dir->filePath("shots"));
        _control<QLineEdit>("screenshot_area_input")->setText(watched_text);
        _control<QLineEdit>("monitor_area_input")->setText(watched_text);
        QTest::mouseClick(_control<QPushButton>("start_button"), Qt::LeftButton);
        // Holding the engine keeps it alive, so the comparison after the drawing cannot be met by
        // a new engine at a reused address.
        const std::shared_ptr<ScreenCapture> running = _core->engine_slot().engine();
        QVERIFY(running);
        QVERIFY(_draw_ignore_area(watched.topLeft(), watched.topLeft() + QPoint(49, 49)));
        QCOMPARE(_core->engine_slot().engine(), running);
        QVERIFY(running->options.ignore_areas.empty());

        QTest::mouseClick(_control<QPushButton>("stop_button"), Qt::LeftButton);
        QTest::mouseClick(_control<QPushButton>("start_button"), Qt::LeftButton);
        QVERIFY(_core->engine_slot().engine());
        // An offset of 49 from the first corner makes 50 pixels a side, as both ends count. The
        // stop and start in between are what bring the area into the options.
        QCOMPARE(_core->engine_slot().engine()->options.ignore_areas,
            std::vector<QRect> { QRect(watched.topLeft(), QSize(50, 50)) });
        QTest::mouseClick(_control<QPushButton>("stop_button"), Qt::LeftButton);
    }

    // Sensitivity 100%, so any change counts: a patch blinking inside the
    // ignored part of the monitor area saves nothing, the same change beside
    // it saves one screenshot.
    void changes_inside_never_count()
    {
        // Covers the whole monitor area with one steady colour, so that the patches shown later
        // are the changes the engine sees there.
        ScreenPatch backdrop(watched, Qt::darkGreen);
        QVERIFY(backdrop.show_on_screen());
        _control<QLineEdit>("save_path_input")->setText(_dir->filePath("shots"));
        _control<QLineEdit>("screenshot_area_input")->setText(watched_text);
        _control<QLineEdit>("monitor_area_input")->setText(watched_text);
        // With no minimum interval, spacing between captures cannot be the reason why the count
        // stays at 0.
        _control<QLineEdit>("min_interval_input")->setText(QStringLiteral("0"));
        _control<QSlider>("sensitivity_slider")->setValue(100);
        // The left half of the area.
        QVERIFY(_draw_ignore_area(watched.topLeft(), watched.topLeft() + QPoint(99, 149)));
        // x from 1600 to 1699 is 100 of the 200 columns, over the full height of 150 rows.
        QCOMPARE(_listed()->text(), QStringLiteral("1600,850,1700,1000"));
        QLabel* captures = _control<QLabel>("captures_label");

        // Recording starts before the engine does, so the message about the initial capture cannot
        // be missed. The blinking must wait for that message, or a patch could become part of the
        // picture that later ones are compared with.
        EngineLogRecorder engine_log(true);
        QTest::mouseClick(_control<QPushButton>("start_button"), Qt::LeftButton);
        QCOMPARE(_core->capture().state(), CaptureState::running);
        QVERIFY(engine_log.wait_for("Initial capture stored"));

        {
            // Covers x 1620 to 1679 and y 880 to 919, wholly inside the ignored half. The end of
            // this block removes the patch, which is one more change that must not count.
            ScreenPatch blink(QRect(watched.topLeft() + QPoint(20, 30), QSize(60, 40)), Qt::yellow);
            QVERIFY(blink.show_on_screen());
            for (const QColor& colour : { QColor(Qt::magenta), QColor(Qt::white), QColor(Qt::black) }) {
                blink.set_colour(colour);
                QVERIFY(blink.wait_until_drawn());
                // Leaves each colour on screen for a while, so that the engine has time to look at
                // it before the next one.
                QTest::qWait(150);
            }
        }
        // Gives a wrongly counted change time to reach the label; checking at once could pass too
        // early.
        QTest::qWait(500);
        QCOMPARE(captures->text(), QStringLiteral("0"));

        // Same size, height and first colour as the blinking patch, but x runs from 1720 to 1779,
        // past the ignored edge at 1700 and still inside the monitor area.
        ScreenPatch beside(QRect(watched.topLeft() + QPoint(120, 30), QSize(60, 40)), Qt::yellow);
        QVERIFY(beside.show_on_screen());
        QTRY_COMPARE(captures->text(), QStringLiteral("1"));
        QTest::mouseClick(_control<QPushButton>("stop_button"), Qt::LeftButton);
    }
};

QTEST_MAIN(TestIgnoreAreas)
#include "test_ignore_areas.moc"
