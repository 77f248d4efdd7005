/*
 * Draws six text slides once, exports them with PageExport::run and reads the resulting PDF and
 * notes back. The run blocks the test: it reports through on_progress, looks at an atomic flag for
 * cancelling, returns a Result and throws std::runtime_error on a picture it cannot read. Pictures
 * and output share one folder for all tests, so a test that succeeds in writing removes its files,
 * or the listings of later tests would not match.
 */
#include "core/page_export.h"
#include "support/text_pictures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

// Screenshots exported as a searchable PDF and notes on a pool of threads, as
// the command line and the window run it: pages in order whichever thread
// reads them, progress in order, and nothing left behind when cancelled or
// failed.
class TestPageExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void a_searchable_pdf_and_notes_data();
    void a_searchable_pdf_and_notes();
    void cancelling_leaves_nothing_behind_data();
    void cancelling_leaves_nothing_behind();
    void a_missing_language_pack_gives_a_plain_pdf();
    void a_picture_that_cannot_be_read_leaves_nothing_behind();

private:
    // The files in the folder besides the pictures, hidden ones too.
    QStringList _written() const;

    std::unique_ptr<QTemporaryDir> _folder;
    QStringList _pictures;
    // The words expected on each page, at the same index as its picture.
    QList<QStringList> _words;
};

namespace {

// One subject for each of the six pages. They differ so that a page in the wrong place is noticed
// by its missing word.
const char* const subjects[] = { "Glaciers", "Volcanoes", "Deserts", "Rainforests", "Coral", "Tundra" };

} // namespace

void TestPageExport::initTestCase()
{
    _folder = std::make_unique<QTemporaryDir>();
    QVERIFY(_folder->isValid());
    for (int page = 0; page < 6; ++page) {
        const QString subject = QString::fromLatin1(subjects[page]);
        // The number shown is one above the index: page 0 is slide_0.png and reads "Glaciers
        // lecture number 1".
        const QStringList lines { subject + QStringLiteral(" lecture number %1").arg(page + 1),
            QStringLiteral("Field observations matter") };
        _pictures.append(_folder->filePath(QStringLiteral("shots/slide_%1.png").arg(page)));
        // Has to come before the save, which creates no folders. mkpath also succeeds when the
        // folder exists, so repeating it for each page does no harm.
        QVERIFY(QDir(_folder->path()).mkpath(QStringLiteral("shots")));
        QVERIFY(TextPictures::slide(QStringLiteral("Earth sciences"), lines).save(_pictures.last()));
        // Lines and title become single words. Page 0 gives nine: Glaciers, lecture, number, 1,
        // Field, observations, matter, Earth, sciences.
        _words.append((lines.join(' ') + QStringLiteral(" Earth sciences")).split(' '));
    }
}

QStringList TestPageExport::_written() const
{
    // Without folders in the filter, "shots" is not listed, and nothing inside it is either.
    // Sorting by name puts talk.md before talk.pdf, the order the tests compare with.
    QStringList files = QDir(_folder->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    return files;
}

void TestPageExport::a_searchable_pdf_and_notes_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("a thread a core") << 0;
    // More threads than pages finish in whatever order they like.
    QTest::newRow("more threads than cores") << 5;
}

void TestPageExport::a_searchable_pdf_and_notes()
{
    QFETCH(int, threads);
    PageExport::Options options;
    options.pdf = _folder->filePath(QStringLiteral("talk.pdf"));
    options.searchable = true;
    options.notes = _folder->filePath(QStringLiteral("talk.md"));
    options.language = QStringLiteral("eng");
    options.threads = threads;
    PageExport exporter(_pictures, options);
    QList<int> progress;
    // The list has no lock, so this relies on the calls never overlapping. A failing QCOMPARE in
    // here leaves only the lambda, yet still marks the test as failed.
    exporter.on_progress = [&progress](int done, int total) {
        QCOMPARE(total, 6);
        progress.append(done);
    };
    const std::atomic<bool> cancel { false };
    const PageExport::Result result = exporter.run(cancel);
    QVERIFY(!result.cancelled);
    QVERIFY(result.recognised);
    QCOMPARE(result.pages, 6);
    QVERIFY(result.remark.isEmpty());
    // Each count once and rising, even if a later page was read before an earlier one.
    QCOMPARE(progress, (QList<int> { 1, 2, 3, 4, 5, 6 }));
    QCOMPARE(_written(), (QStringList { QStringLiteral("talk.md"), QStringLiteral("talk.pdf") }));

    const QStringList text = TextPictures::pdf_text(options.pdf);
    QCOMPARE(text.size(), 6);
    for (int page = 0; page < 6; ++page) {
        // Subject and number occur on one page only, so this checks the order of the pages as well
        // as the reading.
        const QStringList missing = TextPictures::missing(_words[page], text[page]);
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("page %1 lacks %2").arg(page).arg(missing.join(", "))));
    }
    QFile notes(options.notes);
    QVERIFY(notes.open(QIODevice::ReadOnly));
    const QString markdown = QString::fromUtf8(notes.readAll());
    // Each picture in turn, with its words after it and before the next.
    qsizetype at = 0;
    for (int page = 0; page < 6; ++page) {
        // The search starts at the previous link, so links out of order are not found and give -1,
        // which fails the check below. The path is relative to the folder of the notes.
        const qsizetype link = markdown.indexOf(QStringLiteral("](shots/slide_%1.png)").arg(page), at);
        QVERIFY2(link > at, qPrintable(markdown));
        const qsizetype next = markdown.indexOf(QStringLiteral("\n## "), link);
        // A section runs from the link to the next heading. After the last page there is none:
        // indexOf gives -1, and a length of -1 makes mid take the rest.
        const QString section = markdown.mid(link, next < 0 ? -1 : next - link);
        QVERIFY2(TextPictures::missing(_words[page], section).isEmpty(), qPrintable(section));
        at = link;
    }
    QFile::remove(options.pdf);
    QFile::remove(options.notes);
}

void TestPageExport::cancelling_leaves_nothing_behind_data()
{
    QTest::addColumn<bool>("searchable");
    QTest::addColumn<bool>("notes");
    // How many pages are reported before the cancel; 0 sets the flag before the run starts.
    QTest::addColumn<int>("pages_before");

    QTest::newRow("searchable PDF, cancelled after a page") << true << false << 1;
    QTest::newRow("notes, cancelled after a page") << false << true << 1;
    QTest::newRow("both, cancelled before it began") << true << true << 0;
    // The plain PDF needs no reading; only the notes do.
    QTest::newRow("plain PDF and notes, cancelled after three") << false << true << 3;
}

void TestPageExport::cancelling_leaves_nothing_behind()
{
    QFETCH(bool, searchable);
    QFETCH(bool, notes);
    QFETCH(int, pages_before);
    PageExport::Options options;
    options.pdf = _folder->filePath(QStringLiteral("talk.pdf"));
    options.searchable = searchable;
    if (notes)
        options.notes = _folder->filePath(QStringLiteral("talk.md"));
    options.language = QStringLiteral("eng");
    PageExport exporter(_pictures, options);
    // With pages_before 0 the flag is already set when run first sees it. With 1 or 3 it is set
    // from within on_progress, in the midst of the export.
    std::atomic<bool> cancel { pages_before == 0 };
    int reached = 0;
    exporter.on_progress = [&](int done, int) {
        reached = done;
        if (done == pages_before)
            cancel = true;
    };
    const PageExport::Result result = exporter.run(cancel);
    QVERIFY(result.cancelled);
    // The count may pass pages_before, as other pages can be under way when the flag is set, but
    // it must stop short of all six.
    QVERIFY2(reached < 6, "the export ran to its end");
    QCOMPARE(_written(), QStringList());
}

void TestPageExport::a_missing_language_pack_gives_a_plain_pdf()
{
    PageExport::Options options;
    options.pdf = _folder->filePath(QStringLiteral("talk.pdf"));
    options.searchable = true;
    options.notes = _folder->filePath(QStringLiteral("talk.md"));
    // One pack that exists joined to one that does not: a single missing part is enough to give up
    // recognition altogether, instead of reading with the other.
    options.language = QStringLiteral("eng+xyz");
    PageExport exporter(_pictures, options);
    const std::atomic<bool> cancel { false };
    const PageExport::Result result = exporter.run(cancel);
    QVERIFY(!result.recognised);
    // The remark has to name both the language and the package that would supply it.
    QVERIFY2(
        result.remark.contains(QStringLiteral("xyz")) && result.remark.contains(QStringLiteral("tesseract-ocr-xyz")),
        qPrintable(result.remark));
    QCOMPARE(result.pages, 6);
    const QStringList text = TextPictures::pdf_text(options.pdf);
    QCOMPARE(text.size(), 6);
    // All six pages are there, but none carries text that could be searched.
    QVERIFY2(TextPictures::words(text.join(' ')).isEmpty(), qPrintable(text.join(' ')));
    QFile notes(options.notes);
    QVERIFY(notes.open(QIODevice::ReadOnly));
    const QString markdown = QString::fromUtf8(notes.readAll());
    for (int page = 0; page < 6; ++page)
        QVERIFY(markdown.contains(QStringLiteral("](shots/slide_%1.png)").arg(page)));
    // The pictures are still linked, but the first page's subject, which only reading could
    // supply, is absent.
    QVERIFY(!markdown.contains(QStringLiteral("Glaciers")));
    notes.close();
    QFile::remove(options.pdf);
    QFile::remove(options.notes);
}

void TestPageExport::a_picture_that_cannot_be_read_leaves_nothing_behind()
{
    const QString broken = _folder->filePath(QStringLiteral("shots/broken.png"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Starts like a PNG and ends before any image data, so the file exists and opens but cannot be
    // decoded.
    file.write("\x89PNG\r\n\x1a\n but nothing more");
    file.close();
    QStringList pictures = _pictures;
    // Put in the middle, with three good pages on either side, so that work already done has to be
    // cleared away too. The insert changes a copy; the shared list keeps its six pictures.
    pictures.insert(3, broken);
    // Both kinds of PDF are tried, since each must fail with the picture's path in the message and
    // leave no partial output.
    for (const bool searchable : { true, false }) {
        PageExport::Options options;
        options.pdf = _folder->filePath(QStringLiteral("talk.pdf"));
        options.searchable = searchable;
        options.notes = _folder->filePath(QStringLiteral("talk.md"));
        options.language = QStringLiteral("eng");
        PageExport exporter(pictures, options);
        const std::atomic<bool> cancel { false };
        try {
            exporter.run(cancel);
            QFAIL("the broken picture was exported");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(broken), error.what());
        }
        QCOMPARE(_written(), QStringList());
    }
    QFile::remove(broken);
}

QTEST_MAIN(TestPageExport)
#include "test_page_export.moc"
