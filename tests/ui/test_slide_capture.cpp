#include "core/application_core.h"
#include "support/engine_log_recorder.h"
#include "support/modal_watcher.h"
#include "support/pdf_pages.h"
#include "support/screen_patch.h"
#include "support/slide_pictures.h"
#include "support/test_platform.h"
#include "ui/main_window.h"
#include "utils/settings_manager.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

// Away from the window, which sits at the top left.
const QRect area(1200, 300, 400, 300);
const QString area_text = QStringLiteral("1200,300,1600,600");
// The talk: three slides, then the first again.
const QList<int> talk = { 0, 1, 2, 0 };
constexpr int fade_frames = 3;
constexpr int step_ms = 300;
constexpr int fade_frame_ms = 100;

enum class Options { none, wait, wait_and_skip };

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(Options)

// Slide capture through the real window on the X server: a scripted talk of
// slides that build up in steps, with fades between them and one slide shown
// twice; the PDF of a run; the options in the profile.
class TestSlideCapture : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<ApplicationCore> _core;
    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<ScreenPatch> _patch;
    std::unique_ptr<ModalWatcher> _modals;
    SlidePictures _pictures { area.size() };
    QStringList _log;
    // What the PDF dialog was offered, and what it answers.
    QStringList _proposed;
    std::optional<QString> _pdf_answer;

    QString _shots() const { return _dir->filePath("shots"); }
    template <typename Control> Control* _control(const char* name) const
    {
        return required_control<Control>(_window.get(), name);
    }
    int _captures() const { return _control<QLabel>("captures_label")->text().toInt(); }
    QStringList _taken() const
    {
        QStringList paths;
        for (const QString& line : _log.filter(QRegularExpression("^Screenshot taken: ")))
            paths << line.mid(QStringLiteral("Screenshot taken: ").size());
        return paths;
    }

    void _open_window()
    {
        _store = std::make_unique<SettingsManager>(_dir->filePath("settings.json"));
        _core = std::make_unique<ApplicationCore>(*_store, TestPlatform::desktop());
        _window = std::make_unique<MainWindow>(*_core);
        _window->set_pdf_path_provider([this](QWidget*, const QString& proposed) {
            _proposed << proposed;
            return _pdf_answer;
        });
        connect(&_core->event_log(), &EventLog::event_logged, this, [this](const QString& line) { _log << line; });
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    void _fill_fields(const QString& min_interval)
    {
        _control<QLineEdit>("save_path_input")->setText(_shots());
        _control<QLineEdit>("screenshot_area_input")->setText(area_text);
        _control<QLineEdit>("monitor_area_input")->setText(area_text);
        _control<QLineEdit>("min_interval_input")->setText(min_interval);
        _control<QCheckBox>("auto_stop_check")->setChecked(false);
    }

    void _show(const QImage& picture)
    {
        _patch->set_image(picture);
        QVERIFY(_patch->wait_until_drawn());
    }

    bool _start()
    {
        EngineLogRecorder engine_log(true);
        QTest::mouseClick(_control<QPushButton>("start_button"), Qt::LeftButton);
        // The next change is then the one the test makes.
        return _core->capture().state() == CaptureState::running && engine_log.wait_for("Initial capture stored");
    }

    // Plays the talk. Without the wait, each picture that today's rule saves
    // is awaited before the next is drawn, so that the loop sees every one.
    void _play(Options options)
    {
        QImage previous = _pictures.blank();
        int shown = 0;
        int saved_by_today = 0;
        const auto saved = [&] {
            ++saved_by_today;
            QVERIFY2(QTest::qWaitFor([&] { return _captures() >= saved_by_today; }, 5000),
                qPrintable(QStringLiteral("file %1").arg(saved_by_today)));
        };
        for (int slide : talk) {
            for (const QImage& frame : SlidePictures::fade(previous, _pictures.slide(slide, 1), fade_frames)) {
                if (QTest::currentTestFailed())
                    return;
                _show(frame);
                if (options == Options::none)
                    saved();
                else
                    QTest::qWait(fade_frame_ms);
            }
            for (int step = 1; step <= SlidePictures::steps; ++step) {
                _show(_pictures.slide(slide, step));
                if (options == Options::none && step == 1)
                    saved();
                else if (step < SlidePictures::steps || options == Options::none)
                    QTest::qWait(step_ms);
            }
            ++shown;
            if (options != Options::none) {
                const auto done = [&] { return _captures() + _core->capture().repeats_skipped() >= shown; };
                QVERIFY2(QTest::qWaitFor(done, 6000), qPrintable(QStringLiteral("slide %1").arg(shown)));
            }
            previous = _pictures.slide(slide, SlidePictures::steps);
        }
    }

    // What today's rule saves of the talk: the first picture after each
    // change of more than half the area, which every fade frame is and no
    // bullet.
    QList<QImage> _saved_by_today() const
    {
        QList<QImage> saved;
        QImage previous = _pictures.blank();
        for (int slide : talk) {
            saved << SlidePictures::fade(previous, _pictures.slide(slide, 1), fade_frames);
            saved << _pictures.slide(slide, 1);
            previous = _pictures.slide(slide, SlidePictures::steps);
        }
        return saved;
    }

private Q_SLOTS:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        qputenv("HOME", _dir->path().toUtf8());
        _modals = std::make_unique<ModalWatcher>();
        _log.clear();
        _proposed.clear();
        _pdf_answer.reset();
        _patch = std::make_unique<ScreenPatch>(area.topLeft(), _pictures.blank());
        QVERIFY(_patch->show_on_screen());
    }

    void cleanup()
    {
        _window.reset();
        _core.reset();
        _store.reset();
        _patch.reset();
        _modals.reset();
        _dir.reset();
    }

    void a_scripted_talk_data()
    {
        QTest::addColumn<Options>("options");
        QTest::newRow("both off") << Options::none;
        QTest::newRow("wait until still") << Options::wait;
        QTest::newRow("wait until still, skip repeats") << Options::wait_and_skip;
    }

    void a_scripted_talk()
    {
        QFETCH(Options, options);
        _open_window();
        _fill_fields(options == Options::none ? "0" : "1.0");
        if (options != Options::none) {
            _control<QCheckBox>("wait_until_still_check")->setChecked(true);
            _control<QLineEdit>("still_time_input")->setText("1");
        }
        _control<QCheckBox>("skip_repeats_check")->setChecked(options == Options::wait_and_skip);
        QVERIFY(_start());
        _play(options);
        if (QTest::currentTestFailed())
            return;
        // Anything late would come now.
        QTest::qWait(options == Options::none ? 300 : 1500);
        QTest::mouseClick(_control<QPushButton>("stop_button"), Qt::LeftButton);

        QList<QImage> expected;
        if (options == Options::none) {
            expected = _saved_by_today();
        } else {
            for (int slide : talk)
                expected << _pictures.slide(slide, SlidePictures::steps);
            if (options == Options::wait_and_skip)
                expected.removeLast();
        }
        const QStringList taken = _taken();
        QCOMPARE(QDir(_shots()).entryList(QDir::Files).size(), expected.size());
        QCOMPARE(taken.size(), expected.size());
        for (int i = 0; i < taken.size(); ++i)
            QVERIFY2(SlidePictures::same(QImage(taken[i]), expected[i]), qPrintable(QStringLiteral("file %1").arg(i)));
        QCOMPARE(_captures(), expected.size());
        QCOMPARE(_core->capture().run_files(), taken);

        const QString repeats = options == Options::wait_and_skip ? "1" : "0";
        QCOMPARE(_control<QLabel>("repeats_skipped_label")->text(), "Repeats skipped: " + repeats);
        const QStringList skipped = _log.filter(QRegularExpression("^Skipped repeat of "));
        if (options == Options::wait_and_skip)
            QCOMPARE(skipped, QStringList { "Skipped repeat of " + taken.first() });
        else
            QVERIFY(skipped.isEmpty());
    }

    void the_pdf_of_a_run()
    {
        if (!PdfPages::available())
            QSKIP("pdftoppm (poppler-utils) is not installed");
        _open_window();
        _fill_fields("0");
        QPushButton* export_button = _control<QPushButton>("export_pdf_button");
        QCOMPARE(export_button->text(), QStringLiteral("Export PDF\u2026"));

        // Nothing to export yet: said, and no dialog.
        QTest::mouseClick(export_button, Qt::LeftButton);
        QVERIFY(_modals->wait_for_boxes(1));
        QCOMPARE(_modals->boxes.last().text, QStringLiteral("There is no screenshot in this run to export."));
        QVERIFY(_proposed.isEmpty());

        QVERIFY(_start());
        for (int slide : { 0, 1, 2 }) {
            _show(_pictures.slide(slide));
            QVERIFY(QTest::qWaitFor([&] { return _captures() == slide + 1; }, 5000));
        }
        QTest::mouseClick(_control<QPushButton>("stop_button"), Qt::LeftButton);
        const QStringList taken = _taken();
        QCOMPARE(taken.size(), 3);

        // Cancelled: nothing written, nothing said.
        QTest::mouseClick(export_button, Qt::LeftButton);
        QCOMPARE(_proposed.size(), 1);
        QVERIFY(QRegularExpression("^" + QRegularExpression::escape(_shots()) + "/slides_\\d{8}_\\d{6}\\.pdf$")
                    .match(_proposed.first())
                    .hasMatch());
        QCOMPARE(_modals->boxes.size(), 1);

        // A path that a folder blocks: an error, and nothing left behind.
        const QString blocked = _dir->filePath("blocked.pdf");
        QVERIFY(QDir().mkpath(blocked));
        const QStringList before = QDir(_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        _pdf_answer = blocked;
        QTest::mouseClick(export_button, Qt::LeftButton);
        QVERIFY(_modals->wait_for_boxes(2));
        QCOMPARE(_modals->boxes.last().icon, QMessageBox::Critical);
        QVERIFY2(
            _modals->boxes.last().text.startsWith("Failed to export PDF: "), qPrintable(_modals->boxes.last().text));
        QCOMPARE(QDir(_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);

        // Written: one page a screenshot, each looking like its file.
        const QString pdf = _dir->filePath("talk.pdf");
        _pdf_answer = pdf;
        QTest::mouseClick(export_button, Qt::LeftButton);
        QVERIFY(_modals->wait_for_boxes(3));
        QCOMPARE(_modals->boxes.last().text, QStringLiteral("Saved 3 screenshots as %1").arg(pdf));
        QVERIFY(_log.contains(QStringLiteral("Exported 3 screenshots to %1").arg(pdf)));
        QString error;
        const QList<QImage> pages = PdfPages::render(pdf, &error);
        QVERIFY2(pages.size() == taken.size(), qPrintable(error));
        for (int i = 0; i < pages.size(); ++i)
            QVERIFY2(PdfPages::differing_share(pages[i], QImage(taken[i]), 3) < 0.001, qPrintable(QString::number(i)));
    }

    // The options live in the profile; a member the program does not know,
    // in the profile or beside it, survives a Save.
    void options_in_the_profile()
    {
        Profile profile;
        profile["save_path"] = "/tmp/talks";
        profile["shortcut"] = { { "ctrl", true }, { "key", "T" }, { "glow", "soft" } };
        profile["wait_until_still"] = true;
        profile["still_time"] = 1.5;
        profile["skip_repeats"] = true;
        profile["save_first_picture"] = true;
        profile["future_option"] = { { "level", 3 } };
        SettingsDocument document;
        document["profiles"]["Talks"] = profile;
        document["current_profile"] = "Talks";
        document["theme"] = "dark";
        {
            QFile file(_dir->filePath("settings.json"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::fromStdString(document.dump(4)));
        }
        _open_window();
        QVERIFY(_control<QCheckBox>("wait_until_still_check")->isChecked());
        QCOMPARE(_control<QLineEdit>("still_time_input")->text(), QStringLiteral("1.5"));
        QVERIFY(_control<QCheckBox>("skip_repeats_check")->isChecked());
        QVERIFY(_control<QCheckBox>("save_first_picture_check")->isChecked());

        QTest::mouseClick(_control<QPushButton>("save_button"), Qt::LeftButton);
        QVERIFY(_modals->wait_for_boxes(1));
        QCOMPARE(_modals->boxes.last().text, QStringLiteral("Settings saved successfully."));
        const SettingsDocument saved
            = SettingsDocument::parse(file_bytes(_dir->filePath("settings.json")).toStdString());
        const Profile& stored = saved["profiles"]["Talks"];
        QCOMPARE(stored["wait_until_still"], Profile(true));
        QCOMPARE(stored["still_time"], Profile(1.5));
        QCOMPARE(stored["skip_repeats"], Profile(true));
        QCOMPARE(stored["save_first_picture"], Profile(true));
        QCOMPARE(stored["future_option"], profile["future_option"]);
        QCOMPARE(stored["shortcut"]["glow"], Profile("soft"));
        QCOMPARE(saved["theme"], Profile("dark"));

        // Back to the defaults: the members go, the rest stays.
        _control<QCheckBox>("wait_until_still_check")->setChecked(false);
        _control<QLineEdit>("still_time_input")->setText("2.0");
        _control<QCheckBox>("skip_repeats_check")->setChecked(false);
        _control<QCheckBox>("save_first_picture_check")->setChecked(false);
        QTest::mouseClick(_control<QPushButton>("save_button"), Qt::LeftButton);
        QVERIFY(_modals->wait_for_boxes(2));
        const SettingsDocument again
            = SettingsDocument::parse(file_bytes(_dir->filePath("settings.json")).toStdString());
        for (const char* member : { "wait_until_still", "still_time", "skip_repeats", "save_first_picture" })
            QVERIFY2(!again["profiles"]["Talks"].contains(member), member);
        QCOMPARE(again["profiles"]["Talks"]["future_option"], profile["future_option"]);
    }
};

QTEST_MAIN(TestSlideCapture)
#include "test_slide_capture.moc"
