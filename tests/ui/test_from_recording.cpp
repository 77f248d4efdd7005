#include "core/application_core.h"
#include "core/page_exporter.h"
#include "support/modal_watcher.h"
#include "support/pdf_pages.h"
#include "support/recording_maker.h"
#include "support/slide_pictures.h"
#include "support/test_platform.h"
#include "ui/from_recording.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"
#include "utils/settings_manager.h"

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// The threads named as this process is: its main thread and each thread
// started with no name of its own, the reading's and the decoder's among
// them. Qt's threads and the system libraries' name themselves.
int plain_threads()
{
    QFile own(QStringLiteral("/proc/self/comm"));
    if (!own.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name = own.readAll();
    int count = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll() == name)
            ++count;
    }
    return count;
}

QStringList files_in(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// "Reading long.mp4", the figures `tarnwick extract` shows, and the pictures
// saved so far, captured.
const QRegularExpression progress_label(QStringLiteral("^Reading long\\.mp4\\n\\d{1,3}% \\d\\d:\\d\\d:\\d\\d of "
                                                       "00:10:0\\d, \\d+\\.\\dx real time\\n(\\d+) pictures? saved$"));

} // namespace

// "From Recording…" through the real window: a real recording picked, read
// on its thread while the progress dialog shows how far, the box at its end
// and the PDF it offers; Cancel, failures, and the window closed meanwhile.
// The file picker and the PDF's save dialog are scripted, the boxes
// answered as a user would.
class TestFromRecording : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void saves_the_slides_and_offers_them_as_one_pdf_data();
    void saves_the_slides_and_offers_them_as_one_pdf();
    void cancel_keeps_what_was_saved();
    void a_failure_is_said_in_a_box_data();
    void a_failure_is_said_in_a_box();
    void the_window_going_ends_the_reading_data();
    void the_window_going_ends_the_reading();

private:
    QPushButton* _button() const { return required_control<QPushButton>(_window.get(), "from_recording_button"); }
    QAction* _tray_action() const
    {
        auto* action = _tray->menu().findChild<QAction*>(QStringLiteral("tray_from_recording_action"));
        if (!action)
            qFatal("no tray action named tray_from_recording_action");
        return action;
    }
    // Picks the long recording from the button or the tray, and waits until
    // its dialog tells a picture saved.
    QPointer<QProgressDialog> _read_long_until_a_picture(bool from_tray = false);
    QString _folder() const { return _dir->filePath(QStringLiteral("slides")); }

    const QSize _size { 320, 240 };
    std::unique_ptr<QTemporaryDir> _recordings;
    QString _talk;
    QString _long;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<ApplicationCore> _core;
    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<TrayIcon> _tray;
    std::unique_ptr<ModalWatcher> _boxes;
    // What the scripted pickers answer, and what they were offered.
    QString _recording;
    std::optional<QString> _pdf;
    QStringList _proposed;
};

void TestFromRecording::initTestCase()
{
    _recordings = std::make_unique<QTemporaryDir>();
    QVERIFY(_recordings->isValid());
    // Three slides of 1.6 to 2 s with 0.4 s crossfades, six seconds at 25
    // frames a second; and the same over and over for ten minutes.
    const SlidePictures pictures(_size);
    QString error;
    _talk = _recordings->filePath(QStringLiteral("talk.mp4"));
    QVERIFY2(
        RecordingMaker::make_talk(_talk, _size, { pictures.slide(0), pictures.slide(1), pictures.slide(2) }, &error),
        qPrintable(error));
    _long = _recordings->filePath(QStringLiteral("long.mp4"));
    QVERIFY2(RecordingMaker::repeat(_talk, 100, _long, &error), qPrintable(error));
}

void TestFromRecording::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    qputenv("HOME", _dir->path().toUtf8());
    _store = std::make_unique<SettingsManager>(_dir->filePath(QStringLiteral("settings.json")));
    _boxes = std::make_unique<ModalWatcher>();
    _core = std::make_unique<ApplicationCore>(*_store, TestPlatform::desktop());
    _window = std::make_unique<MainWindow>(*_core);
    _tray = std::make_unique<TrayIcon>(*_core, *_window);
    required_control<QLineEdit>(_window.get(), "save_path_input")->setText(_folder());
    _recording.clear();
    _pdf.reset();
    _proposed.clear();
    _window->from_recording().set_recording_provider([this](QWidget*) { return std::optional<QString>(_recording); });
    _window->set_pdf_path_provider([this](QWidget*, const QString& proposed) {
        _proposed << proposed;
        return _pdf;
    });
    _window->setGeometry(40, 40, 800, 600);
    _window->show();
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
}

void TestFromRecording::cleanup()
{
    _tray.reset();
    _window.reset();
    _core.reset();
    _boxes.reset();
    _store.reset();
    _dir.reset();
}

QPointer<QProgressDialog> TestFromRecording::_read_long_until_a_picture(bool from_tray)
{
    _recording = _long;
    if (from_tray)
        _tray_action()->trigger();
    else
        QTest::mouseClick(_button(), Qt::LeftButton);
    QPointer<QProgressDialog> dialog = control<QProgressDialog>(_window.get(), "recording_progress_dialog");
    if (!dialog || !dialog->isVisible())
        return nullptr;
    const auto label = [&dialog] {
        const QLabel* shown = dialog ? dialog->findChild<QLabel*>() : nullptr;
        return shown ? shown->text() : QString();
    };
    const bool told = QTest::qWaitFor(
        [&] {
            const QRegularExpressionMatch match = progress_label.match(label());
            return match.hasMatch() && match.captured(1).toInt() > 0;
        },
        60000);
    if (!told) {
        qWarning("the progress dialog says: %s", qPrintable(label()));
        return nullptr;
    }
    return dialog;
}

void TestFromRecording::saves_the_slides_and_offers_them_as_one_pdf_data()
{
    QTest::addColumn<QString>("pdf");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("searchable");
    // Without its suffix, the path gets one, as in the window's export.
    QTest::newRow("written") << "talk slides" << true << false;
    // As the window's Searchable says.
    QTest::newRow("written with its text") << "talk slides" << true << true;
    QTest::newRow("a folder in the way") << "in the way.pdf" << false << false;
}

void TestFromRecording::saves_the_slides_and_offers_them_as_one_pdf()
{
    QFETCH(QString, pdf);
    QFETCH(bool, writable);
    QFETCH(bool, searchable);
    if (searchable && !PageExporter::can_read(QString()))
        QSKIP("No language pack for the locale's language is installed");
    required_control<QCheckBox>(_window.get(), "searchable_check")->setChecked(searchable);

    // In the counter's row, right after "Export PDF…".
    QPushButton* button = _button();
    auto* export_pdf = required_control<QPushButton>(_window.get(), "export_pdf_button");
    auto* row = qobject_cast<QBoxLayout*>(export_pdf->parentWidget()->layout());
    QVERIFY(row);
    QCOMPARE(row->indexOf(button), row->indexOf(export_pdf) + 1);
    // The row still fits the window at its least width.
    QVERIFY(_window->centralWidget()->minimumSizeHint().width() <= _window->minimumWidth());
    QCOMPARE(button->text(), QStringLiteral("From Recording\u2026"));
    QCOMPARE(_tray_action()->text(), QStringLiteral("From Recording\u2026"));

    const int threads_before = plain_threads();
    _recording = _talk;
    _pdf = _dir->filePath(pdf);
    const QString written = _dir->filePath(QStringLiteral("%1.pdf").arg(QFileInfo(pdf).completeBaseName()));
    if (!writable)
        QVERIFY(QDir().mkpath(written));
    _boxes->button_answers = QStringList { QStringLiteral("Export PDF\u2026") };
    QTest::mouseClick(button, Qt::LeftButton);
    const QPointer<QProgressDialog> dialog = control<QProgressDialog>(_window.get(), "recording_progress_dialog");
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("From Recording"));
    // One at a time, from the window and from the tray.
    QVERIFY(!button->isEnabled());
    QVERIFY(!_tray_action()->isEnabled());

    QVERIFY(_boxes->wait_for_boxes(2, 60000));
    const ModalWatcher::Box end = _boxes->boxes.at(0);
    QCOMPARE(end.icon, QMessageBox::Information);
    QCOMPARE(end.title, QStringLiteral("From Recording"));
    QCOMPARE(end.text, QStringLiteral("Saved 3 pictures from talk.mp4 into %1.").arg(_folder()));
    QVERIFY2(end.buttons.contains(QStringLiteral("Export PDF\u2026")), qPrintable(end.buttons.join(", ")));
    QCOMPARE(files_in(_folder()).size(), 3);
    QVERIFY(!dialog);
    QVERIFY(button->isEnabled());
    QVERIFY(_tray_action()->isEnabled());

    // The PDF was proposed in the folder, and written where the user said.
    QCOMPARE(_proposed.size(), 1);
    QCOMPARE(QFileInfo(_proposed.first()).path(), _folder());
    QVERIFY2(
        QFileInfo(_proposed.first()).fileName().startsWith(QLatin1String("slides_")), qPrintable(_proposed.first()));
    const ModalWatcher::Box exported = _boxes->boxes.at(1);
    if (!writable) {
        QCOMPARE(exported.icon, QMessageBox::Critical);
        QCOMPARE(exported.title, QStringLiteral("Error"));
        QVERIFY2(exported.text.startsWith(QStringLiteral("Failed to export PDF: cannot write %1").arg(written)),
            qPrintable(exported.text));
        QVERIFY(QFileInfo(written).isDir());
    } else {
        QCOMPARE(exported.icon, QMessageBox::Information);
        QCOMPARE(exported.title, QStringLiteral("Export PDF"));
        QCOMPARE(exported.text, QStringLiteral("Saved 3 screenshots as %1").arg(written));
    }
    if (writable) {
        // Tesseract's renderer names the font of its invisible text so.
        QFile file(written);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().contains("GlyphLessFont"), searchable);
    }
    if (writable && PdfPages::available()) {
        const QList<QImage> pages = PdfPages::render(written);
        QCOMPARE(pages.size(), 3);
        const QStringList pictures = files_in(_folder());
        for (int page = 0; page < pages.size(); ++page)
            QVERIFY(PdfPages::differing_share(pages[page], QImage(QDir(_folder()).filePath(pictures[page])), 3) < 0.01);
    }
    QCOMPARE(plain_threads(), threads_before);
    QCOMPARE(_boxes->boxes.size(), 2);
}

void TestFromRecording::cancel_keeps_what_was_saved()
{
    const int threads_before = plain_threads();
    // Picked from the tray's menu this time: it presses the same button.
    const QPointer<QProgressDialog> dialog = _read_long_until_a_picture(true);
    QVERIFY(dialog);
    QVERIFY(!_button()->isEnabled());
    QVERIFY(!_tray_action()->isEnabled());
    auto* cancel = dialog->findChild<QPushButton*>();
    QVERIFY(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);

    QVERIFY(_boxes->wait_for_boxes(1, 60000));
    const ModalWatcher::Box end = _boxes->boxes.at(0);
    QCOMPARE(end.icon, QMessageBox::Information);
    QCOMPARE(end.title, QStringLiteral("From Recording"));
    const QRegularExpressionMatch said
        = QRegularExpression(QStringLiteral("^Saved (\\d+) pictures? from long\\.mp4 into %1\\.$")
                                 .arg(QRegularExpression::escape(_folder())))
              .match(end.text);
    QVERIFY2(said.hasMatch(), qPrintable(end.text));
    // Each picture saved before the cancel, and the one waiting then; far
    // from the hundreds of the whole recording.
    const int saved = said.captured(1).toInt();
    QCOMPARE(files_in(_folder()).size(), saved);
    QVERIFY2(saved >= 1 && saved < 50, qPrintable(end.text));
    QVERIFY(!dialog);
    QVERIFY(_button()->isEnabled());
    QVERIFY(_tray_action()->isEnabled());
    QCOMPARE(plain_threads(), threads_before);
    // Answered with OK: no PDF was asked for.
    QVERIFY(_proposed.isEmpty());
}

void TestFromRecording::a_failure_is_said_in_a_box_data()
{
    QTest::addColumn<QString>("recording");
    QTest::addColumn<bool>("with_folder");
    QTest::addColumn<QString>("line");

    QTest::newRow("not a video") << "notes.txt" << true << "^Cannot read {dir}/notes\\.txt: .+$";
    QTest::newRow("no such file") << "gone.mp4" << true << "^Cannot read {dir}/gone\\.mp4: No such file or directory$";
    QTest::newRow("no save path") << "talk.mp4" << false << "^Please set a save path first\\.$";
}

void TestFromRecording::a_failure_is_said_in_a_box()
{
    QFETCH(QString, recording);
    QFETCH(bool, with_folder);
    QFETCH(QString, line);

    QFile text(_dir->filePath(QStringLiteral("notes.txt")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("{}\n");
    text.close();
    if (!with_folder)
        required_control<QLineEdit>(_window.get(), "save_path_input")->clear();
    _recording = recording == QLatin1String("talk.mp4") ? _talk : _dir->filePath(recording);
    QTest::mouseClick(_button(), Qt::LeftButton);

    QVERIFY(_boxes->wait_for_boxes(1, 60000));
    const ModalWatcher::Box box = _boxes->boxes.at(0);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, QStringLiteral("Error"));
    const QString pattern = QString(line).replace(QLatin1String("{dir}"), QRegularExpression::escape(_dir->path()));
    QVERIFY2(QRegularExpression(pattern).match(box.text).hasMatch(), qPrintable(box.text));
    QTRY_VERIFY(!control<QProgressDialog>(_window.get(), "recording_progress_dialog"));
    QVERIFY(_button()->isEnabled());
    QVERIFY(!QFileInfo::exists(_folder()));
}

void TestFromRecording::the_window_going_ends_the_reading_data()
{
    QTest::addColumn<bool>("closed");
    QTest::newRow("closed, as Quit does") << true;
    QTest::newRow("destroyed") << false;
}

void TestFromRecording::the_window_going_ends_the_reading()
{
    QFETCH(bool, closed);
    const int threads_before = plain_threads();
    const QPointer<QProgressDialog> dialog = _read_long_until_a_picture();
    QVERIFY(dialog);
    if (closed) {
        _tray->menu().findChild<QAction*>(QStringLiteral("tray_quit_action"))->trigger();
        QVERIFY(!_window->isVisible());
        QTRY_VERIFY(!_window->from_recording().running());
        QTRY_VERIFY(!dialog);
    } else {
        _tray.reset();
        _window.reset();
        QVERIFY(!dialog);
    }
    QCOMPARE(plain_threads(), threads_before);
    // Nothing more is told, and what was saved stays.
    QTest::qWait(300);
    QCOMPARE(_boxes->boxes.size(), 0);
    QVERIFY(!files_in(_folder()).isEmpty());
}

QTEST_MAIN(TestFromRecording)
#include "test_from_recording.moc"
