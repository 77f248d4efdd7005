/*
 * Builds PDFs from pictures of known text and reads them back to check the pages' size, pixels and
 * words. Each picture is drawn by TextPictures, saved as a PNG, read by a TextRecognizer and then
 * added to a SearchablePdf, which takes the page from the recognizer. The PDF appears under its
 * name at commit; one that is destroyed without it must leave the folder as it was. A path that
 * cannot be written must fail in the constructor, before time is spent on reading pictures.
 */
#include "support/text_pictures.h"
#include "utils/searchable_pdf.h"
#include "utils/text_recognizer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

// PDFs whose pages show each picture losslessly, with the words read in it
// as text that pdftotext, and so any viewer's search, finds on its page.
class TestSearchablePdf : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pages_hold_the_pictures_and_their_words_data();
    void pages_hold_the_pictures_and_their_words();
    void an_abandoned_file_leaves_nothing_and_spares_the_earlier_one();
    void a_file_that_cannot_be_written_fails_before_reading();
};

namespace {

// One entry per page, at the same index as its banner. No word of these lines appears on two
// pages, so text put on the wrong page is reported as missing.
const QStringList texts[] = {
    { "Glaciers carve valleys slowly", "Rivers deposit fertile sediment" },
    { "Volcanoes release molten rock", "Earthquakes shake coastal cities" },
    { "Deserts receive little rainfall", "Oases support remarkable wildlife" },
};
const QString banners[]
    = { "Geology seminar, first week", "Geology seminar, second week", "Geology seminar, third week" };

// The picture as it is written in a PNG file of a kind, and as a page shows
// it: over white where it was transparent.
struct Kind
{
    QImage stored;
    QImage shown;
};

// For grey and palette the picture itself loses colours in the conversion, so the page is compared
// with the converted picture and not with the slide. A kind that is not named here, such as "rgb",
// gives the slide unchanged.
Kind kind_of(const QImage& slide, const QString& kind)
{
    if (kind == QLatin1String("grey")) {
        const QImage grey = slide.convertToFormat(QImage::Format_Grayscale8);
        return { grey, grey };
    }
    if (kind == QLatin1String("palette")) {
        const QImage indexed = slide.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
        return { indexed, indexed };
    }
    if (kind == QLatin1String("transparent")) {
        // A margin with nothing in it: fully transparent, white on the page.
        QImage argb = slide.convertToFormat(QImage::Format_ARGB32);
        QImage shown = slide;
        for (int y = 0; y < argb.height(); ++y)
            for (int x = argb.width() - 30; x < argb.width(); ++x) {
                // Black with alpha 0: a page that dropped the transparency instead of laying it
                // over white would show a black margin.
                argb.setPixel(x, y, qRgba(0, 0, 0, 0));
                shown.setPixel(x, y, qRgb(255, 255, 255));
            }
        return { argb, shown };
    }
    return { slide, slide };
}

} // namespace

void TestSearchablePdf::pages_hold_the_pictures_and_their_words_data()
{
    QTest::addColumn<QString>("kind");
    // Tarnwick's own screenshots, 8-bit RGB, go in as they are stored; the
    // others are what other programs save.
    QTest::newRow("RGB") << "rgb";
    QTest::newRow("grey") << "grey";
    QTest::newRow("palette") << "palette";
    QTest::newRow("with transparency") << "transparent";
}

void TestSearchablePdf::pages_hold_the_pictures_and_their_words()
{
    QFETCH(QString, kind);
    QTemporaryDir folder;
    QList<QImage> shown;
    QStringList pictures;
    for (int page = 0; page < 3; ++page) {
        const Kind picture = kind_of(TextPictures::slide(banners[page], texts[page]), kind);
        pictures.append(folder.filePath(QStringLiteral("slide %1.png").arg(page)));
        QVERIFY(picture.stored.save(pictures.last()));
        shown.append(picture.shown);
    }
    const QString path = folder.filePath(QStringLiteral("slides.pdf"));
    {
        // The inner scope ends the PDF and the recognizer before the folder is listed, so what
        // they clean up on destruction is gone by then.
        SearchablePdf pdf(path);
        TextRecognizer recognizer(QStringLiteral("eng"));
        for (const QString& picture : pictures) {
            // add_page is given the recognizer and not the picture, so each picture must be read
            // before its page is added.
            QVERIFY(recognizer.read(picture));
            pdf.add_page(recognizer);
        }
        QCOMPARE(pdf.pages(), 3);
        pdf.commit();
    }
    // Only the PDF is left besides the pictures: no temporary file.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);

    const QStringList text = TextPictures::pdf_text(path);
    QCOMPARE(text.size(), 3);
    for (int page = 0; page < 3; ++page) {
        // The page's words in one list, its lines first and its banner last: twelve for each page.
        // Splitting at spaces alone leaves the comma on "seminar,".
        const QStringList expected = (texts[page].join(' ') + ' ' + banners[page]).split(' ');
        const QStringList missing = TextPictures::missing(expected, text[page]);
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("page %1 lacks %2").arg(page).arg(missing.join(", "))));
    }
    const QList<QSizeF> sizes = TextPictures::pdf_page_sizes(path);
    QCOMPARE(sizes, QList<QSizeF>(3, QSizeF(800, 450)));
    const QList<QImage> images = TextPictures::pdf_images(path);
    QCOMPARE(images.size(), 3);
    // Both sides become RGB32, so a grey or palette picture is compared by the colours it shows
    // and not by how they are stored. There is no tolerance: one differing pixel fails.
    for (int page = 0; page < 3; ++page)
        QVERIFY2(
            images[page].convertToFormat(QImage::Format_RGB32) == shown[page].convertToFormat(QImage::Format_RGB32),
            qPrintable(QStringLiteral("picture %1 differs").arg(page)));
}

void TestSearchablePdf::an_abandoned_file_leaves_nothing_and_spares_the_earlier_one()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("slides.pdf"));
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("an earlier export");
    earlier.close();
    const QString picture = folder.filePath(QStringLiteral("slide.png"));
    QVERIFY(TextPictures::slide(banners[0], texts[0]).save(picture));
    {
        SearchablePdf pdf(path);
        TextRecognizer recognizer(QStringLiteral("eng"));
        QVERIFY(recognizer.read(picture));
        pdf.add_page(recognizer);
        // The picture, the earlier export and the file being written, which stands beside them
        // under a name of its own until commit.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
    }
    // The scope ended without commit: the unfinished file is gone and the earlier export still has
    // its name.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
        (QStringList { QStringLiteral("slide.png"), QStringLiteral("slides.pdf") }));
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("an earlier export"));
}

void TestSearchablePdf::a_file_that_cannot_be_written_fails_before_reading()
{
    QTemporaryDir folder;
    // A file where the folder should be, which stops even root.
    QFile blocker(folder.filePath(QStringLiteral("blocked")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Three ways to fail: the parent is a file, the parent does not exist, and the target is a
    // device rather than a regular file.
    for (const QString& path : { folder.filePath(QStringLiteral("blocked/slides.pdf")),
             folder.filePath(QStringLiteral("missing/slides.pdf")), QStringLiteral("/dev/null") }) {
        try {
            SearchablePdf pdf(path);
            QFAIL(qPrintable(QStringLiteral("%1 was opened").arg(path)));
        } catch (const std::runtime_error& error) {
            // The message must name the path, so that the user can tell which file could not be
            // written.
            QVERIFY2(QString::fromUtf8(error.what()).contains(path), error.what());
        }
    }
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("blocked") });
}

QTEST_MAIN(TestSearchablePdf)
#include "test_searchable_pdf.moc"
