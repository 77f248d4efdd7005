/*
 * One window, core and on-screen patch are built in initTestCase() and shared by the tests, while
 * init() gives each test a new output folder and box watcher. The first test that needs pictures
 * calls _capture_run(), which clicks Start, changes the patch slide by slide and clicks Stop;
 * later tests export that same run. Order matters: Qt Test runs the slots as declared, and
 * nothing_to_export_is_said() needs a run that is still empty. A test sets _answer for the
 * scripted save dialog, clicks a button, waits for the closing box, then reads the files written.
 */
#include "core/application_core.h"
#include "support/engine_log_recorder.h"
#include "support/modal_watcher.h"
#include "support/screen_patch.h"
#include "support/test_platform.h"
#include "support/text_pictures.h"
#include "ui/main_window.h"
#include "utils/profile_form.h"
#include "utils/settings_manager.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSlider>
#include <QtTest>

#include <memory>
#include <optional>
#include <utility>

// Export PDF, searchable or not, and Export Notes as the user meets them: the
// window's buttons clicked over a run of real screenshots of slides with
// known words, the progress dialog's pages and its Cancel, and the boxes at
// the end.
class TestExportActions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void the_controls_sit_beside_export_pdf();
    void nothing_to_export_is_said();
    void a_searchable_pdf_shows_its_pages_done();
    void a_plain_pdf_when_unticked();
    void notes_name_every_picture();
    void cancel_leaves_no_file_data();
    void cancel_leaves_no_file();
    void failures_are_said_data();
    void failures_are_said();
    void the_profile_language_reaches_the_export();

private:
    // A run of automatic capture over three slides, once for the tests
    // after the first.
    void _capture_run();
    // Names of everything in the test's output folder, sorted. Hidden entries and folders count
    // too, so a temporary file left by an export makes a comparison fail.
    QStringList _written() const;

    // The window is placed at 40,40 and is 800 wide, so it ends near x = 840. Starting the patch
    // at x = 1000 keeps the window off the captured area.
    const QPoint _patch_corner { 1000, 500 };
    QList<QImage> _slides;
    // One telling word per slide, in page order: the tests look for _subjects[n] in the text of
    // page n.
    QStringList _subjects { "Glaciers", "Volcanoes", "Deserts" };
    std::unique_ptr<ScreenPatch> _patch;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<ApplicationCore> _core;
    std::unique_ptr<MainWindow> _window;
    // Made anew for each test, so the count given to wait_for_boxes() starts from zero.
    std::unique_ptr<ModalWatcher> _boxes;
    std::unique_ptr<QTemporaryDir> _out;
    // What the scripted save dialogs answer, and what they were offered.
    std::optional<QString> _answer;
    // Emptied before each test, so an empty list at the end means that no save dialog was asked
    // for.
    QStringList _proposed;
    // Set before the capture begins: a run that failed is not tried again by the next test.
    bool _run_taken = false;
};

void TestExportActions::initTestCase()
{
    // Page 0 reads "Glaciers lecture number 1", page 1 "Volcanoes lecture number 2", and so on,
    // all under the same heading.
    for (int page = 0; page < _subjects.size(); ++page)
        _slides.append(TextPictures::slide(QStringLiteral("Earth sciences"),
            { _subjects[page] + QStringLiteral(" lecture number %1").arg(page + 1) }));
    // Blank until the run starts, so that each slide is a change.
    QImage blank(_slides.first().size(), QImage::Format_RGB32);
    // A QImage made from a size alone holds uninitialised pixels, so it must be filled before it
    // is shown.
    blank.fill(Qt::white);
    _patch = std::make_unique<ScreenPatch>(_patch_corner, blank);
    QVERIFY(_patch->show_on_screen());

    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    // Set before the settings, core and window are made, so that whatever they look up under HOME
    // lands in the temporary folder and not in the user's own.
    qputenv("HOME", _dir->path().toUtf8());
    _store = std::make_unique<SettingsManager>(_dir->filePath(QStringLiteral("settings.json")));
    _core = std::make_unique<ApplicationCore>(*_store, TestPlatform::desktop());
    _window = std::make_unique<MainWindow>(*_core);
    // Serves both exports. It reads _answer when called, not when installed, so a test must set
    // _answer before it clicks.
    const auto provider = [this](QWidget*, const QString& proposed) {
        _proposed << proposed;
        return _answer;
    };
    _window->set_pdf_path_provider(provider);
    _window->set_notes_path_provider(provider);
    // Left, top, right, bottom: the last two are the corner plus the slide's size, not the size
    // itself. The saved area and the watched one are the same, exactly the patch.
    const QString area = QStringLiteral("%1,%2,%3,%4")
                             .arg(_patch_corner.x())
                             .arg(_patch_corner.y())
                             .arg(_patch_corner.x() + _slides.first().width())
                             .arg(_patch_corner.y() + _slides.first().height());
    required_control<QLineEdit>(_window.get(), "save_path_input")->setText(_dir->filePath(QStringLiteral("shots")));
    required_control<QLineEdit>(_window.get(), "screenshot_area_input")->setText(area);
    required_control<QLineEdit>(_window.get(), "monitor_area_input")->setText(area);
    required_control<QLineEdit>(_window.get(), "min_interval_input")->setText(QStringLiteral("0.2"));
    // The slides differ in a line of words only: any change counts.
    required_control<QSlider>(_window.get(), "sensitivity_slider")->setValue(100);
    _window->setGeometry(40, 40, 800, 600);
    _window->show();
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
}

// Takes things down in the reverse of the order they were built on one another: the window was
// made from the core, and the core from the settings.
void TestExportActions::cleanupTestCase()
{
    _window.reset();
    _core.reset();
    _store.reset();
    _patch.reset();
}

void TestExportActions::init()
{
    _boxes = std::make_unique<ModalWatcher>();
    _out = std::make_unique<QTemporaryDir>();
    QVERIFY(_out->isValid());
    _answer.reset();
    _proposed.clear();
    // The window outlives the tests, and some of them change this box, so it is put back here:
    // ticked only where the default language can be read.
    required_control<QCheckBox>(_window.get(), "searchable_check")
        ->setChecked(PageExporter::can_read(PageExport::default_language()));
}

void TestExportActions::cleanup()
{
    // An export still going after a failed test would otherwise run on into the next one. If it
    // does not end within the macro's five seconds, this returns early and init() replaces the
    // watcher.
    QTRY_VERIFY(!_core->exporter().running());
    _boxes.reset();
}

QStringList TestExportActions::_written() const
{
    return QDir(_out->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A failed QVERIFY here returns from this helper only, not from the test that called it. That is
// why callers check currentTestFailed() straight afterwards.
void TestExportActions::_capture_run()
{
    if (std::exchange(_run_taken, true))
        return;
    auto* captures = required_control<QLabel>(_window.get(), "captures_label");
    {
        // The recorder has to exist before Start is clicked, or the message could pass unheard.
        // Waiting for it ensures that the blank picture is the starting point, so the first slide
        // is seen as a change.
        EngineLogRecorder engine_log(true);
        QTest::mouseClick(required_control<QPushButton>(_window.get(), "start_button"), Qt::LeftButton);
        QVERIFY(engine_log.wait_for("Initial capture stored"));
    }
    for (int page = 0; page < _slides.size(); ++page) {
        // Read before the slide is shown, so a quick capture cannot slip in ahead of the count.
        // Waiting for each slide's capture before showing the next keeps one from being replaced
        // unseen.
        const int before = captures->text().toInt();
        _patch->set_image(_slides.at(page));
        QVERIFY(_patch->wait_until_drawn());
        QVERIFY2(QTest::qWaitFor([&] { return captures->text().toInt() > before; }, 10000),
            qPrintable(QStringLiteral("slide %1").arg(page)));
    }
    QTest::mouseClick(required_control<QPushButton>(_window.get(), "stop_button"), Qt::LeftButton);
    // Three slides must give three files, so the blank picture taken at the start may not be among
    // them.
    QCOMPARE(_core->capture().run_files().size(), _slides.size());
}

void TestExportActions::the_controls_sit_beside_export_pdf()
{
    auto* pdf = required_control<QPushButton>(_window.get(), "export_pdf_button");
    auto* notes = required_control<QPushButton>(_window.get(), "export_notes_button");
    auto* searchable = required_control<QCheckBox>(_window.get(), "searchable_check");
    QCOMPARE(notes->text(), QStringLiteral("Export Notes\u2026"));
    QCOMPARE(searchable->text(), QStringLiteral("Searchable (recognise text)"));
    QVERIFY(!notes->toolTip().isEmpty());
    QVERIFY(!searchable->toolTip().isEmpty());
    // The order in the row is notes, searchable, PDF: with the PDF button at index 5, the tick box
    // must be at 4 and the notes button at 3.
    auto* row = qobject_cast<QBoxLayout*>(pdf->parentWidget()->layout());
    QVERIFY(row);
    QCOMPARE(row->indexOf(searchable), row->indexOf(pdf) - 1);
    QCOMPARE(row->indexOf(notes), row->indexOf(pdf) - 2);
    // Ticked by default where the locale's language, or English, can be read.
    const bool installed = PageExporter::can_read(QString());
    // An empty language stands for the default one, so can_read() must agree with whether that
    // language's .traineddata file is in the data folder.
    QCOMPARE(installed,
        QFileInfo::exists(TextRecognizer::data_folder() + "/" + PageExport::default_language() + ".traineddata"));
    QCOMPARE(searchable->isChecked(), installed);
    // 800 is the width initTestCase() gives the window; the controls must not force it wider.
    QVERIFY2(_window->centralWidget()->minimumSizeHint().width() <= 800,
        qPrintable(QString::number(_window->centralWidget()->minimumSizeHint().width())));
}

void TestExportActions::nothing_to_export_is_said()
{
    // Holds only while no test before this one has captured anything.
    QVERIFY(_core->capture().run_files().isEmpty());
    for (const char* name : { "export_pdf_button", "export_notes_button" }) {
        QTest::mouseClick(required_control<QPushButton>(_window.get(), name), Qt::LeftButton);
        QVERIFY(_boxes->wait_for_boxes(1));
        // takeLast() removes the box, so that the wait for one box in the next round waits for the
        // second button's own. Both buttons must refuse before they offer a save dialog.
        QCOMPARE(_boxes->boxes.takeLast().text, QStringLiteral("There is no screenshot in this run to export."));
    }
    QVERIFY(_proposed.isEmpty());
}

void TestExportActions::a_searchable_pdf_shows_its_pages_done()
{
    if (!PageExporter::can_read(PageExport::default_language()))
        QSKIP("no language pack for the locale is installed");
    _capture_run();
    if (QTest::currentTestFailed())
        return;
    const QStringList run = _core->capture().run_files();
    auto* pdf_button = required_control<QPushButton>(_window.get(), "export_pdf_button");
    auto* notes_button = required_control<QPushButton>(_window.get(), "export_notes_button");
    _answer = _out->filePath(QStringLiteral("talk.pdf"));
    QTest::mouseClick(pdf_button, Qt::LeftButton);
    QCOMPARE(_proposed.size(), 1);
    QVERIFY2(
        _proposed.first().startsWith(_dir->filePath(QStringLiteral("shots/slides_"))), qPrintable(_proposed.first()));

    // The pointer turns null once the dialog is deleted, which is how its going is noticed further
    // down.
    QPointer<QProgressDialog> dialog = control<QProgressDialog>(_window.get(), "export_progress_dialog");
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Export PDF"));
    QCOMPARE(dialog->maximum(), int(run.size()));
    QVERIFY(!pdf_button->isEnabled());
    QVERIFY(!notes_button->isEnabled());
    QStringList labels { dialog->labelText() };
    auto* bar = dialog->findChild<QProgressBar*>();
    QVERIFY(bar);
    // Reads the label as the bar moves, so the label must already be up to date when the value
    // changes. At value 1 the list holds the "0 of" and "1 of" labels, and 2 - 1 matches the
    // value. A mismatch leaves only the lambda, but still fails the test.
    connect(bar, &QProgressBar::valueChanged, dialog, [&](int value) {
        labels << dialog->labelText();
        QCOMPARE(bar->maximum(), int(run.size()));
        QCOMPARE(value, int(labels.size() - 1));
    });
    QVERIFY(_boxes->wait_for_boxes(1, 60000));
    QCOMPARE(_boxes->boxes.last().text,
        QStringLiteral("Saved %1 screenshots as %2").arg(run.size()).arg(QDir::toNativeSeparators(*_answer)));
    QCOMPARE(_boxes->boxes.last().icon, QMessageBox::Information);
    QCOMPARE(labels.first(), QStringLiteral("0 of %1 pages done").arg(run.size()));
    QCOMPARE(
        labels, (QStringList { "0 of 3 pages done", "1 of 3 pages done", "2 of 3 pages done", "3 of 3 pages done" }));
    QTRY_VERIFY(!dialog);
    QVERIFY(pdf_button->isEnabled());
    QVERIFY(notes_button->isEnabled());

    const QStringList pages = TextPictures::pdf_text(*_answer);
    QCOMPARE(pages.size(), run.size());
    for (int page = 0; page < _subjects.size(); ++page) {
        const QString& text = pages.at(page);
        QVERIFY2(TextPictures::missing({ _subjects[page], "lecture", "number" }, text).isEmpty(), qPrintable(text));
    }
    const QList<QImage> images = TextPictures::pdf_images(*_answer);
    QCOMPARE(images.size(), run.size());
    // Pixel for pixel: the PDF must hold the pictures without loss. Both sides are converted to
    // one format first, because images of different formats do not compare equal.
    for (int page = 0; page < run.size(); ++page)
        QCOMPARE(images[page].convertToFormat(QImage::Format_RGB888),
            QImage(run[page]).convertToFormat(QImage::Format_RGB888));
    // The PDF alone remains, with no working file beside it.
    QCOMPARE(_written(), QStringList { QStringLiteral("talk.pdf") });
}

void TestExportActions::a_plain_pdf_when_unticked()
{
    _capture_run();
    if (QTest::currentTestFailed())
        return;
    const QStringList run = _core->capture().run_files();
    required_control<QCheckBox>(_window.get(), "searchable_check")->setChecked(false);
    // No suffix given: the PDF's own.
    _answer = _out->filePath(QStringLiteral("talk"));
    QTest::mouseClick(required_control<QPushButton>(_window.get(), "export_pdf_button"), Qt::LeftButton);
    QVERIFY(_boxes->wait_for_boxes(1, 30000));
    const QString written = *_answer + QStringLiteral(".pdf");
    QCOMPARE(_boxes->boxes.last().text, QStringLiteral("Saved %1 screenshots as %2").arg(run.size()).arg(written));
    QCOMPARE(TextPictures::pdf_images(written).size(), run.size());
    // The pictures show words, but a plain PDF must carry none of them as text.
    for (const QString& page : TextPictures::pdf_text(written))
        QVERIFY2(TextPictures::words(page).isEmpty(), qPrintable(page));
}

void TestExportActions::notes_name_every_picture()
{
    _capture_run();
    if (QTest::currentTestFailed())
        return;
    const QStringList run = _core->capture().run_files();
    _answer = _out->filePath(QStringLiteral("talk"));
    QTest::mouseClick(required_control<QPushButton>(_window.get(), "export_notes_button"), Qt::LeftButton);
    QCOMPARE(_proposed.size(), 1);
    QVERIFY2(_proposed.first().startsWith(_dir->filePath(QStringLiteral("shots/notes_")))
            && _proposed.first().endsWith(QStringLiteral(".md")),
        qPrintable(_proposed.first()));
    QVERIFY(control<QProgressDialog>(_window.get(), "export_progress_dialog"));
    QVERIFY(_boxes->wait_for_boxes(1, 60000));
    const QString written = *_answer + QStringLiteral(".md");
    QString expected = QStringLiteral("Saved the notes of %1 screenshots as %2").arg(run.size()).arg(written);
    QFile file(written);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString notes = QString::fromUtf8(file.readAll());
    for (const QString& picture : run)
        QVERIFY2(notes.contains(QFileInfo(picture).fileName()), qPrintable(picture));
    // Without a language pack the notes are still written and still name the pictures. The box
    // then adds an explanation after a blank line, so only its beginning is compared.
    if (PageExporter::can_read(PageExport::default_language())) {
        QCOMPARE(_boxes->boxes.last().text, expected);
        QVERIFY2(TextPictures::missing(_subjects, notes).isEmpty(), qPrintable(notes));
    } else {
        QVERIFY2(_boxes->boxes.last().text.startsWith(expected + "\n\n"), qPrintable(_boxes->boxes.last().text));
    }
}

void TestExportActions::cancel_leaves_no_file_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("searchable PDF") << "export_pdf_button";
    QTest::newRow("notes") << "export_notes_button";
}

void TestExportActions::cancel_leaves_no_file()
{
    QFETCH(QString, button);
    if (!PageExporter::can_read(PageExport::default_language()))
        QSKIP("no language pack for the locale is installed");
    _capture_run();
    if (QTest::currentTestFailed())
        return;
    auto* start = required_control<QPushButton>(_window.get(), qPrintable(button));
    _answer = _out->filePath(QStringLiteral("talk"));
    QTest::mouseClick(start, Qt::LeftButton);
    QPointer<QProgressDialog> dialog = control<QProgressDialog>(_window.get(), "export_progress_dialog");
    QVERIFY(dialog);
    // A click on a dialog that is not yet on screen might not reach its button.
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto* cancel = dialog->findChild<QPushButton*>();
    QVERIFY(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // A page being read ends before the export does, seconds under the
    // sanitizers.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog, 60000);
    QTRY_VERIFY(start->isEnabled());
    // Nothing said, nothing written.
    QTest::qWait(200);
    QVERIFY(_boxes->boxes.isEmpty());
    // The export may have begun its file before the cancel, so even a hidden partial one must be
    // gone.
    QCOMPARE(_written(), QStringList());
}

void TestExportActions::failures_are_said_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("start");
    QTest::newRow("PDF") << "export_pdf_button"
                         << "Failed to export PDF: ";
    QTest::newRow("notes") << "export_notes_button"
                           << "Failed to export notes: ";
}

void TestExportActions::failures_are_said()
{
    QFETCH(QString, button);
    QFETCH(QString, start);
    _capture_run();
    if (QTest::currentTestFailed())
        return;
    // A folder where the file goes.
    _answer = _out->filePath(QStringLiteral("blocked.out"));
    // The folder cannot be replaced by a file, so the write fails whatever the export's kind.
    QVERIFY(QDir().mkpath(*_answer));
    QTest::mouseClick(required_control<QPushButton>(_window.get(), qPrintable(button)), Qt::LeftButton);
    QVERIFY(_boxes->wait_for_boxes(1, 60000));
    QCOMPARE(_boxes->boxes.last().icon, QMessageBox::Critical);
    QVERIFY2(_boxes->boxes.last().text.startsWith(start), qPrintable(_boxes->boxes.last().text));
    // _written() lists folders too: the blocking folder still stands, and neither a partial file
    // nor one under another suffix was left beside it.
    QCOMPARE(_written(), QStringList { QStringLiteral("blocked.out") });
}

void TestExportActions::the_profile_language_reaches_the_export()
{
    _capture_run();
    if (QTest::currentTestFailed())
        return;
    const QStringList run = _core->capture().run_files();
    auto* searchable = required_control<QCheckBox>(_window.get(), "searchable_check");
    ProfileForm form = _window->get_current_settings();
    form.ocr_language = QStringLiteral("zzz");
    _window->load_profile_data(form);
    // Its pack is missing: unticked, and said when ticked all the same.
    QVERIFY(!searchable->isChecked());
    QVERIFY2(searchable->toolTip().contains(QStringLiteral("zzz")), qPrintable(searchable->toolTip()));
    // Ticking a box whose language cannot be read does not stop the export: the PDF is saved with
    // all its pictures, and the box is a warning that names the language, not an error.
    searchable->setChecked(true);
    _answer = _out->filePath(QStringLiteral("talk.pdf"));
    QTest::mouseClick(required_control<QPushButton>(_window.get(), "export_pdf_button"), Qt::LeftButton);
    QVERIFY(_boxes->wait_for_boxes(1, 30000));
    const ModalWatcher::Box box = _boxes->boxes.last();
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY2(box.text.startsWith(QStringLiteral("Saved %1 screenshots as %2\n\n").arg(run.size()).arg(*_answer))
            && box.text.contains(QStringLiteral("zzz")) && box.text.contains(QStringLiteral("not installed")),
        qPrintable(box.text));
    QCOMPARE(TextPictures::pdf_images(*_answer).size(), run.size());

    // Saved with the profile, though no control shows it.
    QCOMPARE(_window->get_current_settings().ocr_language, QStringLiteral("zzz"));
    // An empty language must replace "zzz" rather than be taken as "no change", and the tick box
    // must follow the default language again.
    form.ocr_language.clear();
    _window->load_profile_data(form);
    QCOMPARE(_window->get_current_settings().ocr_language, QString());
    QCOMPARE(searchable->isChecked(), PageExporter::can_read(QString()));
}

// Makes the application object the widgets need, then runs the tests.
QTEST_MAIN(TestExportActions)
#include "test_export_actions.moc"
