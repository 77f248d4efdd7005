#include "core/application_core.h"
#include "support/modal_watcher.h"
#include "support/test_platform.h"
#include "ui/main_window.h"
#include "utils/settings_manager.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QtTest>

#include <memory>

namespace {

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QString covered_warning = QStringLiteral("The Tarnwick window covers part of the monitor area");

} // namespace

// The one-click settings for slides, and the warning given when the window
// itself lies in the area it would watch: through the real window.
class TestSlidesPreset : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<ApplicationCore> _core;
    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<ModalWatcher> _modals;
    QStringList _log;

    QString _settings_file() const { return _dir->filePath("settings.json"); }

    template <typename Control> Control* _control(const char* name) const
    {
        return required_control<Control>(_window.get(), name);
    }
    QString _text(const char* name) const { return _control<QLineEdit>(name)->text(); }
    bool _ticked(const char* name) const { return _control<QCheckBox>(name)->isChecked(); }

private Q_SLOTS:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        qputenv("HOME", _dir->path().toUtf8());
        _modals = std::make_unique<ModalWatcher>();
        _store = std::make_unique<SettingsManager>(_settings_file());
        _core = std::make_unique<ApplicationCore>(*_store, TestPlatform::desktop());
        _window = std::make_unique<MainWindow>(*_core);
        _log.clear();
        connect(&_core->event_log(), &EventLog::event_logged, this, [this](const QString& line) { _log << line; });
        _window->setGeometry(40, 40, 800, 600);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    void cleanup()
    {
        _window.reset();
        _core.reset();
        _store.reset();
        _modals.reset();
        _dir.reset();
    }

    // The five slide settings, and nothing else, whatever they were before;
    // nothing is stored until Save.
    void sets_the_slide_fields_only()
    {
        _control<QLineEdit>("still_time_input")->setText(QStringLiteral("7.5"));
        _control<QCheckBox>("skip_repeats_check")->setChecked(true);
        _control<QLineEdit>("min_interval_input")->setText(QStringLiteral("3.0"));
        _control<QCheckBox>("auto_stop_check")->setChecked(false);
        const QByteArray stored = file_bytes(_settings_file());
        ProfileForm before = _window->get_current_settings();

        QTest::mouseClick(_control<QPushButton>("slides_preset_button"), Qt::LeftButton);
        QCOMPARE(_control<QSlider>("sensitivity_slider")->value(), 100);
        QCOMPARE(_control<QLabel>("sensitivity_label")->text(), QStringLiteral("100%"));
        QVERIFY(_ticked("wait_until_still_check"));
        QCOMPARE(_text("still_time_input"), QStringLiteral("1.0"));
        QVERIFY(_ticked("skip_repeats_check"));
        QVERIFY(_ticked("save_first_picture_check"));

        // Every other field as it was: the profile stored from it differs in
        // those five members alone.
        Profile expected = before.to_profile();
        expected["sensitivity"] = 100;
        expected["wait_until_still"] = true;
        expected["still_time"] = 1.0;
        expected["skip_repeats"] = true;
        expected["save_first_picture"] = true;
        Profile after = _window->get_current_settings().to_profile();
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QVERIFY2(after[it.key()] == it.value(), it.key().c_str());
        QCOMPARE(after.size(), expected.size());
        QCOMPARE(file_bytes(_settings_file()), stored);

        // A second click changes nothing more.
        QTest::mouseClick(_control<QPushButton>("slides_preset_button"), Qt::LeftButton);
        QVERIFY(_window->get_current_settings().to_profile() == after);
    }

    // The window's own pixels in the monitor area would be its first picture
    // and a change at every click on it: said in the event log and beside
    // the running state, until capture stops.
    void warns_when_the_window_covers_the_monitor_area_data()
    {
        QTest::addColumn<QString>("monitor_area");
        QTest::addColumn<bool>("covered");
        QTest::newRow("over the whole window") << "0,0,1000,800" << true;
        QTest::newRow("under one corner") << "800,600,1000,800" << true;
        QTest::newRow("beside it") << "1600,850,1800,1000" << false;
        QTest::newRow("from just past its right edge") << "840,40,1200,300" << false;
    }

    void warns_when_the_window_covers_the_monitor_area()
    {
        QFETCH(QString, monitor_area);
        QFETCH(bool, covered);
        // No window manager adds a frame under Xvfb.
        QCOMPARE(_window->frameGeometry(), QRect(40, 40, 800, 600));
        _control<QLineEdit>("save_path_input")->setText(_dir->filePath("shots"));
        _control<QLineEdit>("screenshot_area_input")->setText(monitor_area);
        _control<QLineEdit>("monitor_area_input")->setText(monitor_area);
        QLabel* status = _control<QLabel>("status_label");

        QTest::mouseClick(_control<QPushButton>("start_button"), Qt::LeftButton);
        QCOMPARE(_core->capture().state(), CaptureState::running);
        QCOMPARE(_log.contains("Warning: " + covered_warning), covered);
        QCOMPARE(
            status->text(), covered ? QStringLiteral("Starting; window over the area") : QStringLiteral("Starting"));
        // The line fits the window at its narrowest.
        QVERIFY2(_window->centralWidget()->minimumSizeHint().width() <= 800,
            qPrintable(QString::number(_window->centralWidget()->minimumSizeHint().width())));
        // Watching once the first picture is taken.
        QTRY_COMPARE(
            status->text(), covered ? QStringLiteral("Watching; window over the area") : QStringLiteral("Watching"));
        QTest::mouseClick(_control<QPushButton>("pause_button"), Qt::LeftButton);
        QCOMPARE(status->text(), covered ? QStringLiteral("Paused; window over the area") : QStringLiteral("Paused"));

        QTest::mouseClick(_control<QPushButton>("stop_button"), Qt::LeftButton);
        QCOMPARE(status->text(), QStringLiteral("Idle"));
        // The next start looks again.
        _control<QLineEdit>("monitor_area_input")->setText(QStringLiteral("1600,850,1800,1000"));
        QTest::mouseClick(_control<QPushButton>("start_button"), Qt::LeftButton);
        QTRY_COMPARE(status->text(), QStringLiteral("Watching"));
        QTest::mouseClick(_control<QPushButton>("stop_button"), Qt::LeftButton);
    }
};

QTEST_MAIN(TestSlidesPreset)
#include "test_slides_preset.moc"
