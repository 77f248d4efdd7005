/*
 * Starts exports of four slides through PageExporter and follows them by its signals. The start
 * call returns while the work goes on, so tests set up their spies first and then wait in the
 * event loop for finished or failed. A cancelled export still ends in finished, with cancelled set
 * in its result, while a failure comes through failed alone. Every test gets an empty output
 * folder, whose listing shows whether anything was left behind.
 */
#include "core/page_exporter.h"
#include "support/text_pictures.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

// Screenshots exported on the exporter's own thread, as the window and the
// bus start it: progress told in order on the thread that made it, one export
// at a time, and nothing left behind by a cancel, a failure or the exporter
// going away.
class TestPageExporter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void a_searchable_pdf_with_its_progress();
    void cancelling_leaves_nothing_behind_data();
    void cancelling_leaves_nothing_behind();
    void going_away_cancels();
    void failures_name_the_reason_and_leave_nothing_data();
    void failures_name_the_reason_and_leave_nothing();
    void a_missing_language_pack_gives_a_plain_pdf();

private:
    // The files of the output folder, hidden ones too.
    QStringList _written() const;

    // Pictures are kept apart from the output, so that _written can list everything in the output
    // folder without exceptions.
    std::unique_ptr<QTemporaryDir> _pictures_dir;
    QStringList _pictures;
    std::unique_ptr<QTemporaryDir> _out;
};

void TestPageExporter::initTestCase()
{
    _pictures_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_pictures_dir->isValid());
    const QStringList subjects { "Glaciers", "Volcanoes", "Deserts", "Rainforests" };
    for (int page = 0; page < subjects.size(); ++page) {
        _pictures.append(_pictures_dir->filePath(QStringLiteral("slide_%1.png").arg(page)));
        QVERIFY(TextPictures::slide(
            QStringLiteral("Earth sciences"), { subjects[page] + QStringLiteral(" lecture number %1").arg(page + 1) })
                    .save(_pictures.last()));
    }
}

void TestPageExporter::init()
{
    // Runs before each test and each data row. Replacing the pointer deletes the previous folder
    // with its contents, so the tests need not remove what they write.
    _out = std::make_unique<QTemporaryDir>();
    QVERIFY(_out->isValid());
}

QStringList TestPageExporter::_written() const
{
    // Folders are listed as well as files: a temporary folder left behind would show, and so does
    // the one that blocks the way in the failure tests.
    return QDir(_out->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

void TestPageExporter::a_searchable_pdf_with_its_progress()
{
    if (!PageExporter::can_read(QStringLiteral("eng")))
        QSKIP("tesseract-ocr-eng is not installed");
    PageExporter exporter;
    // Both spies are connected before the start, so the first change to running cannot be missed.
    QSignalSpy running(&exporter, &PageExporter::running_changed);
    QSignalSpy finished(&exporter, &PageExporter::finished);
    QList<QPair<int, int>> progress;
    bool on_this_thread = true;
    connect(&exporter, &PageExporter::progressed, this, [&](int done, int total) {
        // Joined with its former value, so one call on a wrong thread keeps it false to the end.
        on_this_thread = on_this_thread && QThread::currentThread() == thread();
        progress.append({ done, total });
    });

    PageExport::Options options;
    options.pdf = _out->filePath(QStringLiteral("talk.pdf"));
    options.searchable = true;
    options.language = QStringLiteral("eng");
    QVERIFY(exporter.start(_pictures, options));
    // Holds as soon as start returns, without any event being handled.
    QVERIFY(exporter.running());
    // One export at a time, the second refused without a word.
    QSignalSpy failed(&exporter, &PageExporter::failed);
    // The refusal is told by the return value alone, unlike a start without pictures, which also
    // emits failed.
    QVERIFY(!exporter.start(_pictures, options));
    QVERIFY(failed.isEmpty());

    QVERIFY(finished.wait(60000));
    QVERIFY(!exporter.running());
    // One change to true and one to false; the refused start must not have added any.
    QCOMPARE(running.size(), 2);
    QCOMPARE(running.at(0).at(0).toBool(), true);
    QCOMPARE(running.at(1).at(0).toBool(), false);
    QVERIFY(on_this_thread);
    QCOMPARE(progress, (QList<QPair<int, int>> { { 1, 4 }, { 2, 4 }, { 3, 4 }, { 4, 4 } }));
    // The signal carries the options first and the result second.
    const auto result = finished.at(0).at(1).value<PageExport::Result>();
    QCOMPARE(result.pages, 4);
    QVERIFY(result.recognised);
    QVERIFY(!result.cancelled);
    QVERIFY(result.remark.isEmpty());
    QCOMPARE(finished.at(0).at(0).value<PageExport::Options>().pdf, options.pdf);
    QCOMPARE(_written(), QStringList { QStringLiteral("talk.pdf") });
    const QStringList pages = TextPictures::pdf_text(options.pdf);
    QCOMPARE(pages.size(), 4);
    // Index 1 is the second slide, whose subject is Volcanoes, so pages in the wrong order would
    // fail here.
    QVERIFY2(
        TextPictures::missing({ "Volcanoes", "lecture", "number" }, pages.at(1)).isEmpty(), qPrintable(pages.at(1)));
}

void TestPageExporter::cancelling_leaves_nothing_behind_data()
{
    QTest::addColumn<bool>("pdf");
    QTest::addColumn<bool>("notes");
    // False cancels straight after start returns, true when progress is first told.
    QTest::addColumn<bool>("at_first_page");
    QTest::newRow("a searchable PDF, at once") << true << false << false;
    QTest::newRow("a searchable PDF, at its first page") << true << false << true;
    QTest::newRow("notes, at their first page") << false << true << true;
    QTest::newRow("both, at their first page") << true << true << true;
}

void TestPageExporter::cancelling_leaves_nothing_behind()
{
    QFETCH(bool, pdf);
    QFETCH(bool, notes);
    QFETCH(bool, at_first_page);
    if (!PageExporter::can_read(QStringLiteral("eng")))
        QSKIP("tesseract-ocr-eng is not installed");
    PageExporter exporter;
    QSignalSpy finished(&exporter, &PageExporter::finished);
    QSignalSpy failed(&exporter, &PageExporter::failed);
    // Qt lets a slot take fewer arguments than the signal, so the two counts are dropped. The
    // connection stays, so any further progress calls cancel again.
    if (at_first_page)
        connect(&exporter, &PageExporter::progressed, &exporter, &PageExporter::cancel);
    PageExport::Options options;
    // A path left unset asks for no such output; the notes row therefore runs without a PDF.
    if (pdf)
        options.pdf = _out->filePath(QStringLiteral("talk.pdf"));
    if (notes)
        options.notes = _out->filePath(QStringLiteral("talk.md"));
    options.searchable = true;
    options.language = QStringLiteral("eng");
    // One reader, so that pages are left when the first is told.
    options.threads = 1;
    QVERIFY(exporter.start(_pictures, options));
    if (!at_first_page)
        exporter.cancel();
    // The test waits for finished even when cancelling at once: cancel only asks, and the folder
    // may be examined only after the export has ended.
    QVERIFY(finished.wait(60000));
    QVERIFY(failed.isEmpty());
    QVERIFY(finished.at(0).at(1).value<PageExport::Result>().cancelled);
    QCOMPARE(_written(), QStringList());
}

void TestPageExporter::going_away_cancels()
{
    if (!PageExporter::can_read(QStringLiteral("eng")))
        QSKIP("tesseract-ocr-eng is not installed");
    PageExport::Options options;
    options.pdf = _out->filePath(QStringLiteral("talk.pdf"));
    options.searchable = true;
    options.language = QStringLiteral("eng");
    // With one reader there are still pages to do when the first is told, so the exporter goes
    // away in the middle of its work.
    options.threads = 1;
    {
        PageExporter exporter;
        QSignalSpy progressed(&exporter, &PageExporter::progressed);
        QVERIFY(exporter.start(_pictures, options));
        // Once progress has been told, leaving the block destroys the exporter with the export
        // still running.
        QVERIFY(progressed.wait(60000));
    }
    // Checked right after the block with no waiting, so the destructor itself must have ended the
    // export and cleared its files.
    QCOMPARE(_written(), QStringList());
}

void TestPageExporter::failures_name_the_reason_and_leave_nothing_data()
{
    QTest::addColumn<bool>("no_pictures");
    QTest::addColumn<bool>("searchable");
    // A part of the message, not the whole: for a blocked path it is enough that the file is
    // named.
    QTest::addColumn<QString>("reason");
    QTest::newRow("no screenshot") << true << false << "no screenshot was taken in this run";
    // A folder where the file goes: the rename fails.
    QTest::newRow("a plain PDF over a folder") << false << false << "talk.pdf";
    QTest::newRow("a searchable PDF over a folder") << false << true << "talk.pdf";
}

void TestPageExporter::failures_name_the_reason_and_leave_nothing()
{
    QFETCH(bool, no_pictures);
    QFETCH(bool, searchable);
    QFETCH(QString, reason);
    if (searchable && !PageExporter::can_read(QStringLiteral("eng")))
        QSKIP("tesseract-ocr-eng is not installed");
    const QString blocked = _out->filePath(QStringLiteral("talk.pdf"));
    // The output path itself becomes a folder. This is done for the row without pictures too, so
    // the final listing is the same for all rows.
    QVERIFY(QDir().mkpath(blocked));
    PageExporter exporter;
    QSignalSpy failed(&exporter, &PageExporter::failed);
    QSignalSpy finished(&exporter, &PageExporter::finished);
    PageExport::Options options;
    options.pdf = blocked;
    options.searchable = searchable;
    options.language = QStringLiteral("eng");
    if (no_pictures) {
        // An empty list is turned down inside start: failed has been emitted by the time it
        // returns, so its count is read without waiting.
        QVERIFY(!exporter.start({}, options));
        QCOMPARE(failed.size(), 1);
    } else {
        // Here the start succeeds, since the blocked path shows only later, and the failure
        // arrives through the event loop.
        QVERIFY(exporter.start(_pictures, options));
        QVERIFY(failed.wait(60000));
    }
    QVERIFY(finished.isEmpty());
    QVERIFY(!exporter.running());
    const QString told = failed.at(0).at(0).toString();
    QVERIFY2(told.contains(reason), qPrintable(told));
    // The folder that blocked the way, and nothing else.
    QCOMPARE(_written(), QStringList { QStringLiteral("talk.pdf") });
    // The failed export must neither replace nor remove what stood in its way.
    QVERIFY(QFileInfo(blocked).isDir());
}

void TestPageExporter::a_missing_language_pack_gives_a_plain_pdf()
{
    QVERIFY(!PageExporter::can_read(QStringLiteral("zzz")));
    PageExporter exporter;
    QSignalSpy finished(&exporter, &PageExporter::finished);
    QSignalSpy failed(&exporter, &PageExporter::failed);
    PageExport::Options options;
    options.pdf = _out->filePath(QStringLiteral("talk.pdf"));
    options.searchable = true;
    options.language = QStringLiteral("zzz");
    // Accepted although can_read has just said no: a missing language lowers what the export gives
    // but does not make it fail.
    QVERIFY(exporter.start(_pictures, options));
    QVERIFY(finished.wait(60000));
    QVERIFY(failed.isEmpty());
    const auto result = finished.at(0).at(1).value<PageExport::Result>();
    QVERIFY(!result.recognised);
    // The reason comes in the remark of a normal result, as failed stays silent.
    QVERIFY2(result.remark.contains(QStringLiteral("zzz")) && result.remark.contains(QStringLiteral("not installed")),
        qPrintable(result.remark));
    QCOMPARE(result.pages, 4);
    // One image for each of the four pictures shows that the pages hold the screenshots even
    // though nothing was read.
    QCOMPARE(TextPictures::pdf_images(options.pdf).size(), 4);
}

QTEST_MAIN(TestPageExporter)
#include "test_page_exporter.moc"
