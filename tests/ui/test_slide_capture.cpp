/*
 * Runs the real main window against pictures drawn on the screen and checks which screenshots it
 * saves, how a run is exported as PDF and how the capture options are stored. Each Stage joins
 * settings, core, window and an on-screen patch; a test changes the patch, and the results come
 * back through labels, the event log and files. A stage has to be shown, filled in and started,
 * with its blank picture stored as the baseline, before slides are drawn.
 */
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
#include <vector>

namespace {

// The scripted talk stacks three areas of this size at y 40, 380 and 720, so each ends 40 pixels
// above the next and no patch lies in another stage's area.
const QSize area_size(400, 300);
// The talk: two slides, then the first again.
const QList<int> talk = { 0, 1, 0 };
constexpr int fade_frames = 3;
// Well under the 1 s still time set for the talk, so that an unfinished build is not left standing
// long enough to count as still.
constexpr int step_ms = 300;
constexpr int fade_frame_ms = 100;

enum class Options { none, wait, wait_and_skip };

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QRect::right() and bottom() name the last pixel inside, so one is added for exclusive edges: 400
// by 300 at (1100, 40) has right() 1499 and bottom() 339 and gives "1100,40,1500,340".
QString area_text(const QRect& area)
{
    return QStringLiteral("%1,%2,%3,%4").arg(area.left()).arg(area.top()).arg(area.right() + 1).arg(area.bottom() + 1);
}

// One application with its window, watching an area of its own on the real
// screen, where a patch shows the talk.
class Stage
{
public:
    // The lambdas below capture this, so a Stage has to stay at one address while its window
    // lives.
    Stage(const QString& folder, const QRect& area, const SlidePictures& pictures)
        : folder(folder)
        , area(area)
    {
        QDir().mkpath(folder);
        store = std::make_unique<SettingsManager>(QDir(folder).filePath("settings.json"));
        core = std::make_unique<ApplicationCore>(*store, TestPlatform::desktop());
        window = std::make_unique<MainWindow>(*core);
        // Takes the place of the file dialog: notes the path the window proposes and returns
        // pdf_answer as it is at that moment, so a test sets the answer before the click. An empty
        // optional, the initial value, means cancelled.
        window->set_pdf_path_provider([this](QWidget*, const QString& proposed) {
            proposed_paths << proposed;
            return pdf_answer;
        });
        QObject::connect(
            &core->event_log(), &EventLog::event_logged, window.get(), [this](const QString& line) { log << line; });
        patch = std::make_unique<ScreenPatch>(area.topLeft(), pictures.blank());
    }

    template <typename Control> Control* control(const char* name) const
    {
        return required_control<Control>(window.get(), name);
    }
    QString shots() const { return QDir(folder).filePath("shots"); }
    int captures() const { return control<QLabel>("captures_label")->text().toInt(); }
    // A finished slide ends as a file or as a skipped repeat, so the sum grows by one either way.
    // For the talk 0, 1, 0 with repeats skipped it ends at 2 + 1 = 3, where captures() alone stays
    // at 2.
    int decided() const { return captures() + core->capture().repeats_skipped(); }
    // Paths in the order they were logged; _verify_files() pairs them with the expected pictures
    // by position.
    QStringList taken() const
    {
        QStringList paths;
        for (const QString& line : log.filter(QRegularExpression("^Screenshot taken: ")))
            paths << line.mid(QStringLiteral("Screenshot taken: ").size());
        return paths;
    }

    // Both areas are the same rectangle, so the part watched for changes is also the part saved.
    // Auto stop is off so that a run lasts until the stop button is clicked.
    void fill_fields(const QString& min_interval)
    {
        control<QLineEdit>("save_path_input")->setText(shots());
        control<QLineEdit>("screenshot_area_input")->setText(area_text(area));
        control<QLineEdit>("monitor_area_input")->setText(area_text(area));
        control<QLineEdit>("min_interval_input")->setText(min_interval);
        control<QCheckBox>("auto_stop_check")->setChecked(false);
    }

    QString folder;
    QRect area;
    // Declared in the order they are built; destruction runs backwards, so the window goes before
    // the core it was made from, and the core before its settings.
    std::unique_ptr<SettingsManager> store;
    std::unique_ptr<ApplicationCore> core;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ScreenPatch> patch;
    QStringList log;
    QStringList proposed_paths;
    std::optional<QString> pdf_answer;
};

} // namespace

// Slide capture through the real window on the X server: a scripted talk of
// slides that build up in steps, with fades between them and one slide shown
// twice, watched at once by three windows, one a way of capturing; the PDF
// of a run; the options in the profile.
class TestSlideCapture : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<ModalWatcher> _modals;
    SlidePictures _pictures { area_size };
    // Held by pointer so that a Stage keeps its address when the vector grows: references from
    // _stage() and the this captured in the lambdas stay valid.
    std::vector<std::unique_ptr<Stage>> _stages;

    // The folder name is worked out before the push, so the first stage of a test is stage0.
    // options_in_the_profile() depends on that to place its file ahead of the window.
    Stage& _stage(const QRect& area)
    {
        _stages.push_back(
            std::make_unique<Stage>(_dir->filePath(QStringLiteral("stage%1").arg(_stages.size())), area, _pictures));
        return *_stages.back();
    }

    // All patches are changed first and waited for afterwards, so the stages see the change at
    // nearly the same time.
    static bool _show(const QList<Stage*>& stages, const QImage& picture)
    {
        for (Stage* stage : stages)
            stage->patch->set_image(picture);
        for (Stage* stage : stages)
            if (!stage->patch->wait_until_drawn())
                return false;
        return true;
    }

    static bool _start(Stage& stage)
    {
        // Set up before the click, so that a message logged during the click is not missed.
        EngineLogRecorder engine_log(true);
        QTest::mouseClick(stage.control<QPushButton>("start_button"), Qt::LeftButton);
        // The next change is then the one the test makes.
        return stage.core->capture().state() == CaptureState::running && engine_log.wait_for("Initial capture stored");
    }

    // Plays the talk on every stage at once. Where both options are off,
    // each picture that today's rule saves is awaited before the next is
    // drawn, so that its loop sees every one; the others wait for the end of
    // each slide's build to be decided.
    void _play(const QList<Stage*>& stages, Stage& today)
    {
        QImage previous = _pictures.blank();
        // shown counts finished slides for the stages that wait, saved_by_today the files due from
        // the other one. With three frames a fade, the first slide takes them to 1 and 4.
        int shown = 0;
        int saved_by_today = 0;
        const auto saved = [&] {
            ++saved_by_today;
            return QTest::qWaitFor([&] { return today.captures() >= saved_by_today; }, 5000);
        };
        for (int slide : talk) {
            for (const QImage& frame : SlidePictures::fade(previous, _pictures.slide(slide, 1), fade_frames)) {
                QVERIFY(_show(stages, frame));
                QVERIFY2(saved(), qPrintable(QStringLiteral("file %1").arg(saved_by_today)));
                QTest::qWait(fade_frame_ms);
            }
            for (int step = 1; step <= SlidePictures::steps; ++step) {
                QVERIFY(_show(stages, _pictures.slide(slide, step)));
                if (step == 1)
                    QVERIFY2(saved(), qPrintable(QStringLiteral("file %1").arg(saved_by_today)));
                if (step < SlidePictures::steps)
                    QTest::qWait(step_ms);
            }
            ++shown;
            for (Stage* stage : stages) {
                if (stage == &today)
                    continue;
                // Waiting here keeps the next fade from starting before the finished build has
                // been still for its second. The check uses decided(), since a repeated slide may
                // bring no file.
                const auto done = [&] { return stage->decided() >= shown; };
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
        // Has to follow the same sequence as _play(): the fade from the previous finished build,
        // or from blank at the start, then the first step. With three frames a fade that makes 3 *
        // (3 + 1) = 12 pictures.
        QList<QImage> saved;
        QImage previous = _pictures.blank();
        for (int slide : talk) {
            saved << SlidePictures::fade(previous, _pictures.slide(slide, 1), fade_frames);
            saved << _pictures.slide(slide, 1);
            previous = _pictures.slide(slide, SlidePictures::steps);
        }
        return saved;
    }

    void _verify_files(const Stage& stage, const QList<QImage>& expected, int repeats)
    {
        const QStringList taken = stage.taken();
        QCOMPARE(QDir(stage.shots()).entryList(QDir::Files).size(), expected.size());
        QCOMPARE(taken.size(), expected.size());
        for (int i = 0; i < taken.size(); ++i)
            QVERIFY2(SlidePictures::same(QImage(taken[i]), expected[i]), qPrintable(QStringLiteral("file %1").arg(i)));
        QCOMPARE(stage.captures(), expected.size());
        QCOMPARE(stage.core->capture().run_files(), taken);
        QCOMPARE(
            stage.control<QLabel>("repeats_skipped_label")->text(), QStringLiteral("Repeats skipped: %1").arg(repeats));
        const QStringList skipped = stage.log.filter(QRegularExpression("^Skipped repeat of "));
        // A nonzero count expects exactly one log line, naming the first file, because the talk's
        // one repeat is slide 0, which was also saved first. A talk with other repeats would need
        // a different check.
        if (repeats)
            QCOMPARE(skipped, QStringList { "Skipped repeat of " + taken.first() });
        else
            QVERIFY(skipped.isEmpty());
    }

private Q_SLOTS:
    void init()
    {
        // HOME points into a fresh folder before a stage is built, so a default path derived from
        // it stays out of the real home.
        _dir = std::make_unique<QTemporaryDir>();
        qputenv("HOME", _dir->path().toUtf8());
        _modals = std::make_unique<ModalWatcher>();
    }

    void cleanup()
    {
        // Windows and cores go first, while their folder still exists. Emptying the list also
        // restarts the numbering at stage0 for the next test.
        _stages.clear();
        _modals.reset();
        _dir.reset();
    }

    // Both options off: the files are today's. "Wait until still" at 1 s:
    // one file a slide shown, its finished build. With "Skip repeats" too:
    // none for the slide shown again, and the counter says so.
    void a_scripted_talk()
    {
        Stage& today = _stage(QRect(QPoint(1100, 40), area_size));
        Stage& still = _stage(QRect(QPoint(1100, 380), area_size));
        Stage& skipping = _stage(QRect(QPoint(1100, 720), area_size));
        const QList<Stage*> stages { &today, &still, &skipping };
        for (Stage* stage : stages) {
            stage->window->show();
            QVERIFY(QTest::qWaitForWindowExposed(stage->window.get()));
            QVERIFY(stage->patch->show_on_screen());
            stage->fill_fields(stage == &today ? "0" : "1.0");
            if (stage != &today) {
                stage->control<QCheckBox>("wait_until_still_check")->setChecked(true);
                stage->control<QLineEdit>("still_time_input")->setText("1");
            }
            stage->control<QCheckBox>("skip_repeats_check")->setChecked(stage == &skipping);
        }
        // A loop of its own, so that all windows and patches are on the screen before a stage
        // begins to watch; one appearing later could count as a change.
        for (Stage* stage : stages)
            QVERIFY(_start(*stage));

        _play(stages, today);
        // A failed QVERIFY inside _play() returns from _play() alone, so the failure has to be
        // looked up here.
        if (QTest::currentTestFailed())
            return;
        // Anything late would come now.
        QTest::qWait(1200);
        for (Stage* stage : stages)
            QTest::mouseClick(stage->control<QPushButton>("stop_button"), Qt::LeftButton);

        _verify_files(today, _saved_by_today(), 0);
        QList<QImage> finished;
        for (int slide : talk)
            finished << _pictures.slide(slide, SlidePictures::steps);
        _verify_files(still, finished, 0);
        // The still stage saved slides 0, 1, 0; without the last, 0, 1 remain for the stage that
        // skips the repeat.
        finished.removeLast();
        _verify_files(skipping, finished, 1);
    }

    void the_pdf_of_a_run()
    {
        if (!PdfPages::available())
            QSKIP("pdftoppm (poppler-utils) is not installed");
        Stage& stage = _stage(QRect(QPoint(1100, 40), area_size));
        stage.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(stage.window.get()));
        QVERIFY(stage.patch->show_on_screen());
        stage.fill_fields("0");
        QPushButton* export_button = stage.control<QPushButton>("export_pdf_button");
        QCOMPARE(export_button->text(), QStringLiteral("Export PDF\u2026"));

        // Nothing to export yet: said, and no dialog.
        QTest::mouseClick(export_button, Qt::LeftButton);
        // Boxes are counted over the whole test: this is the first, cancelling adds none, the
        // blocked path brings the second and the written file the third.
        QVERIFY(_modals->wait_for_boxes(1));
        QCOMPARE(_modals->boxes.last().text, QStringLiteral("There is no screenshot in this run to export."));
        QVERIFY(stage.proposed_paths.isEmpty());

        QVERIFY(_start(stage));
        // The slide number doubles as the count: slide 0 has to bring the first file, slide 2 the
        // third. Each file is awaited before the next slide is drawn, so that none is missed.
        for (int slide : { 0, 1, 2 }) {
            QVERIFY(_show({ &stage }, _pictures.slide(slide)));
            QVERIFY(QTest::qWaitFor([&] { return stage.captures() == slide + 1; }, 5000));
        }
        QTest::mouseClick(stage.control<QPushButton>("stop_button"), Qt::LeftButton);
        const QStringList taken = stage.taken();
        QCOMPARE(taken.size(), 3);

        // Cancelled: nothing written, nothing said.
        QTest::mouseClick(export_button, Qt::LeftButton);
        QCOMPARE(stage.proposed_paths.size(), 1);
        // The folder is escaped, since a temporary path may hold characters that have a meaning in
        // a pattern.
        QVERIFY(QRegularExpression("^" + QRegularExpression::escape(stage.shots()) + "/slides_\\d{8}_\\d{6}\\.pdf$")
                    .match(stage.proposed_paths.first())
                    .hasMatch());
        QCOMPARE(_modals->boxes.size(), 1);

        // A path that a folder blocks: an error, and nothing left behind.
        const QString blocked = _dir->filePath("blocked.pdf");
        QVERIFY(QDir().mkpath(blocked));
        // Listed after mkpath, so blocked.pdf itself is included; hidden entries count too, which
        // catches a leftover whose name starts with a dot.
        const QStringList before = QDir(_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        stage.pdf_answer = blocked;
        QTest::mouseClick(export_button, Qt::LeftButton);
        QVERIFY(_modals->wait_for_boxes(2));
        QCOMPARE(_modals->boxes.last().icon, QMessageBox::Critical);
        QVERIFY2(
            _modals->boxes.last().text.startsWith("Failed to export PDF: "), qPrintable(_modals->boxes.last().text));
        QCOMPARE(QDir(_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);

        // Written: one page a screenshot, each looking like its file.
        const QString pdf = _dir->filePath("talk.pdf");
        stage.pdf_answer = pdf;
        QTest::mouseClick(export_button, Qt::LeftButton);
        // The text of each page is read as well where a language pack is
        // installed, which takes seconds under the sanitizers.
        QVERIFY(_modals->wait_for_boxes(3, 60000));
        QCOMPARE(_modals->boxes.last().text, QStringLiteral("Saved 3 screenshots as %1").arg(pdf));
        QVERIFY(stage.log.contains(QStringLiteral("Exported 3 screenshots to %1").arg(pdf)));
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
        // Written to disk before the stage is built, because the window fills its controls from
        // the current profile while it is constructed. The four options all differ from their
        // defaults, so a control that ignored the profile would fail the checks.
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
        const QString folder = _dir->filePath("stage0");
        QVERIFY(QDir().mkpath(folder));
        {
            QFile file(QDir(folder).filePath("settings.json"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::fromStdString(document.dump(4)));
        }
        Stage& stage = _stage(QRect(QPoint(1100, 40), area_size));
        // Makes sure the stage reads the file written above; under another folder name it would
        // start from different settings.
        QCOMPARE(stage.folder, folder);
        QVERIFY(stage.control<QCheckBox>("wait_until_still_check")->isChecked());
        QCOMPARE(stage.control<QLineEdit>("still_time_input")->text(), QStringLiteral("1.5"));
        QVERIFY(stage.control<QCheckBox>("skip_repeats_check")->isChecked());
        QVERIFY(stage.control<QCheckBox>("save_first_picture_check")->isChecked());

        QTest::mouseClick(stage.control<QPushButton>("save_button"), Qt::LeftButton);
        QVERIFY(_modals->wait_for_boxes(1));
        QCOMPARE(_modals->boxes.last().text, QStringLiteral("Settings saved successfully."));
        const SettingsDocument saved
            = SettingsDocument::parse(file_bytes(QDir(folder).filePath("settings.json")).toStdString());
        const Profile& stored = saved["profiles"]["Talks"];
        QCOMPARE(stored["wait_until_still"], Profile(true));
        QCOMPARE(stored["still_time"], Profile(1.5));
        QCOMPARE(stored["skip_repeats"], Profile(true));
        QCOMPARE(stored["save_first_picture"], Profile(true));
        // Unknown members are checked at three levels: in the profile, inside its shortcut and
        // beside the profiles.
        QCOMPARE(stored["future_option"], profile["future_option"]);
        QCOMPARE(stored["shortcut"]["glow"], Profile("soft"));
        QCOMPARE(saved["theme"], Profile("dark"));

        // Back to the defaults: the members go, the rest stays.
        stage.control<QCheckBox>("wait_until_still_check")->setChecked(false);
        stage.control<QLineEdit>("still_time_input")->setText("2.0");
        stage.control<QCheckBox>("skip_repeats_check")->setChecked(false);
        stage.control<QCheckBox>("save_first_picture_check")->setChecked(false);
        QTest::mouseClick(stage.control<QPushButton>("save_button"), Qt::LeftButton);
        QVERIFY(_modals->wait_for_boxes(2));
        const SettingsDocument again
            = SettingsDocument::parse(file_bytes(QDir(folder).filePath("settings.json")).toStdString());
        // An option at its default is left out of the file: 1.5 was stored above, 2.0 is not.
        for (const char* member : { "wait_until_still", "still_time", "skip_repeats", "save_first_picture" })
            QVERIFY2(!again["profiles"]["Talks"].contains(member), member);
        QCOMPARE(again["profiles"]["Talks"]["future_option"], profile["future_option"]);
    }
};

QTEST_MAIN(TestSlideCapture)
#include "test_slide_capture.moc"
