#include "support/modal_watcher.h"
#include "support/screen_patch.h"
#include "ui/main_window.h"
#include "utils/screen_capture.h"
#include "utils/settings_manager.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

const QRect watched(1600, 850, 200, 150);
const QString watched_text = QStringLiteral("1600,850,1800,1000");

} // namespace

// Intermittent capture through the real window, and its sharing of the engine
// slot with automatic capture.
class TestIntermittent : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<ScreenPatch> _patch;
    QStringList _log;

    QString _folder(const QString& name) const { return _dir.filePath(name); }

    QStringList _screenshot_paths() const
    {
        QStringList paths;
        for (const QString& line : _log)
            if (line.startsWith("Screenshot taken: "))
                paths << line.mid(QStringLiteral("Screenshot taken: ").size());
        return paths;
    }

    QStringList _files(const QString& folder) const
    {
        return QDir(folder).entryList({ "screenshot_*.png" }, QDir::Files, QDir::Name);
    }

    void _verify_idle()
    {
        QVERIFY(_window->start_intermittent_button->isEnabled());
        QVERIFY(!_window->stop_intermittent_button->isEnabled());
        QVERIFY(!_window->intermittent_running);
        QVERIFY(!_window->intermittent_timer);
    }

private Q_SLOTS:
    void init()
    {
        qputenv("HOME", _dir.path().toUtf8());
        _store = std::make_unique<SettingsManager>(_dir.filePath("settings.json"));
        _window = std::make_unique<MainWindow>(*_store);
        _log.clear();
        connect(_window.get(), &MainWindow::event_logged, this, [this](const QString& line) { _log << line; });
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        _patch = std::make_unique<ScreenPatch>(watched, Qt::darkCyan);
        QVERIFY(_patch->show_on_screen());
        _window->save_path_input->setText(_folder("a"));
        _window->screenshot_area_input->setText(watched_text);
        _window->monitor_area_input->setText(watched_text);
    }

    void cleanup()
    {
        _window.reset();
        _patch.reset();
        _store.reset();
        QDir(_folder("a")).removeRecursively();
        QDir(_folder("b")).removeRecursively();
    }

    void short_period_gives_its_files_then_ends_by_itself()
    {
        // Periods over a second apart, so that no two files share a name.
        _window->interval_input->setText("1.1");
        _window->duration_input->setText("0.06");
        QTest::mouseClick(_window->start_intermittent_button, Qt::LeftButton);
        QCOMPARE(_log.value(0), QStringLiteral("Started intermittent capture: every 1.1s for 0.06 minutes"));
        QVERIFY(!_window->start_intermittent_button->isEnabled());
        QVERIFY(_window->stop_intermittent_button->isEnabled());
        // Nothing at the start: the first file comes one period later.
        QCOMPARE(_files(_folder("a")).size(), 0);

        QVERIFY(QTest::qWaitFor([&] { return _log.contains("Stopped intermittent capture"); }, 8000));
        _verify_idle();
        QCOMPARE(_files(_folder("a")).size(), 3);
        QCOMPARE(_screenshot_paths().size(), 3);
        QCOMPARE(_window->captures_label->text(), QStringLiteral("3"));
        for (const QString& path : _screenshot_paths()) {
            const QImage image(path, "PNG");
            QCOMPARE(image.size(), watched.size());
            QCOMPARE(QColor(image.pixel(10, 10)), QColor(Qt::darkCyan));
        }
        // The engine it made stays in the slot.
        QVERIFY(_window->screen_capture);
    }

    void shots_go_to_the_running_engine_not_the_changed_field()
    {
        _window->min_interval_input->setText("0");
        QTest::mouseClick(_window->start_button, Qt::LeftButton);
        const std::shared_ptr<ScreenCapture> engine = _window->screen_capture;
        QVERIFY(engine);
        _window->save_path_input->setText(_folder("b"));

        _window->interval_input->setText("0.25");
        _window->duration_input->setText("0.01");
        QTest::mouseClick(_window->start_intermittent_button, Qt::LeftButton);
        QCOMPARE(_window->screen_capture, engine);
        QVERIFY(QTest::qWaitFor([&] { return _log.contains("Stopped intermittent capture"); }, 5000));
        QCOMPARE(_screenshot_paths().size(), 2);
        for (const QString& path : _screenshot_paths())
            QCOMPARE(QFileInfo(path).absolutePath(), QDir(_folder("a")).absolutePath());
        QVERIFY(!QFileInfo::exists(_folder("b")));
    }

    void stopping_automatic_capture_leaves_intermittent_without_an_engine()
    {
        QTest::mouseClick(_window->start_button, Qt::LeftButton);
        _window->interval_input->setText("0.2");
        _window->duration_input->setText("0.02");
        QTest::mouseClick(_window->start_intermittent_button, Qt::LeftButton);
        QTest::mouseClick(_window->stop_button, Qt::LeftButton);
        QVERIFY(!_window->screen_capture);
        QVERIFY(_window->intermittent_running);
        QVERIFY(QTest::qWaitFor([&] { return _log.contains("Stopped intermittent capture"); }, 5000));
        QCOMPARE(_screenshot_paths().size(), 0);
    }

    void refused_starts_data()
    {
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<QString>("reason");
        QTest::newRow("every x") << "x"
                                 << "10.0"
                                 << "could not convert 'x' to a number";
        QTest::newRow("every nan") << "nan"
                                   << "10.0"
                                   << "could not convert 'nan' to a number";
        QTest::newRow("for inf") << "5.0"
                                 << "inf"
                                 << "could not convert 'inf' to a number";
        QTest::newRow("every under a millisecond") << "0.0009"
                                                   << "10.0"
                                                   << "an interval of 0.0009 seconds is shorter than a millisecond";
        QTest::newRow("every zero") << "0"
                                    << "10.0"
                                    << "an interval of 0.0 seconds is shorter than a millisecond";
        QTest::newRow("every negative") << "-1"
                                        << "10.0"
                                        << "an interval of -1.0 seconds is negative";
        QTest::newRow("for negative") << "5.0"
                                      << "-1"
                                      << "a duration of -1.0 minutes is negative";
        QTest::newRow("for too long") << "5.0"
                                      << "1e9"
                                      << "a duration of 1000000000.0 minutes is too long";
    }

    void refused_starts()
    {
        QFETCH(QString, interval);
        QFETCH(QString, duration);
        QFETCH(QString, reason);
        _window->interval_input->setText(interval);
        _window->duration_input->setText(duration);

        ModalWatcher watcher;
        QTest::mouseClick(_window->start_intermittent_button, Qt::LeftButton);
        QVERIFY(watcher.wait_for_boxes(1));
        QCOMPARE(watcher.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Error"));
        QCOMPARE(watcher.boxes[0].text, "Failed to start intermittent capture: " + reason);
        _verify_idle();
        QCOMPARE(_log, QStringList { "Stopped intermittent capture" });
        QVERIFY(!_window->screen_capture);
    }

    void missing_fields_refuse_the_start_data()
    {
        QTest::addColumn<bool>("save_path");
        QTest::addColumn<bool>("screenshot_area");
        QTest::addColumn<QString>("warning");
        QTest::newRow("neither: the save path first") << false << false << "Please set a save path first.";
        QTest::newRow("no area, though the engine has one") << true << false << "Please set a screenshot area first.";
    }

    void missing_fields_refuse_the_start()
    {
        QFETCH(bool, save_path);
        QFETCH(bool, screenshot_area);
        QFETCH(QString, warning);
        // An engine with an area is already in the slot.
        QTest::mouseClick(_window->start_button, Qt::LeftButton);
        QVERIFY(_window->screen_capture && _window->screen_capture->screenshot_area);
        if (!save_path)
            _window->save_path_input->clear();
        if (!screenshot_area)
            _window->screenshot_area_input->clear();
        _window->monitor_area_input->clear();
        _log.clear();

        ModalWatcher watcher;
        QTest::mouseClick(_window->start_intermittent_button, Qt::LeftButton);
        QVERIFY(watcher.wait_for_boxes(1));
        QCOMPARE(watcher.boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(watcher.boxes[0].text, warning);
        _verify_idle();
        QVERIFY(_log.isEmpty());
    }

    void stop_withdraws_the_deadline()
    {
        _window->interval_input->setText("5");
        _window->duration_input->setText("0.01");
        QTest::mouseClick(_window->start_intermittent_button, Qt::LeftButton);
        QTest::mouseClick(_window->stop_intermittent_button, Qt::LeftButton);
        _verify_idle();

        _window->duration_input->setText("1");
        QTest::mouseClick(_window->start_intermittent_button, Qt::LeftButton);
        // Well past the first run's 600 ms deadline, the second run goes on.
        QTest::qWait(1000);
        QVERIFY(_window->intermittent_running);
        QCOMPARE(_log.count("Stopped intermittent capture"), 1);
        QTest::mouseClick(_window->stop_intermittent_button, Qt::LeftButton);
        _verify_idle();
    }

    void engine_made_here_is_reused_unchanged()
    {
        _window->interval_input->setText("0.3");
        _window->duration_input->setText("0.01");
        QTest::mouseClick(_window->start_intermittent_button, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return _log.contains("Stopped intermittent capture"); }, 5000));
        const std::shared_ptr<ScreenCapture> engine = _window->screen_capture;
        QVERIFY(engine);

        _window->save_path_input->setText(_folder("b"));
        _log.clear();
        QTest::mouseClick(_window->start_intermittent_button, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return _log.contains("Stopped intermittent capture"); }, 5000));
        QCOMPARE(_window->screen_capture, engine);
        QCOMPARE(_screenshot_paths().size(), 1);
        QCOMPARE(QFileInfo(_screenshot_paths()[0]).absolutePath(), QDir(_folder("a")).absolutePath());
    }
};

QTEST_MAIN(TestIntermittent)
#include "test_intermittent.moc"
