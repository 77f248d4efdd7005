/*
 * Paints pictures with known words, saves them as PNG files in a temporary folder and checks what
 * the recognizer reads back from those files. Reading has three outcomes that the tests keep
 * apart: a text, an empty optional when the caller cancels, and a std::runtime_error when the file
 * can't be read as a picture. Word checks go through a list of missing words, so extra or
 * reordered text doesn't fail them. The other tests cover the choice of a default language and the
 * error for a language pack that isn't installed. Reading needs the "eng" data on the machine.
 */
#include "support/text_pictures.h"
#include "utils/text_recognizer.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

// Text read by the Tesseract library in pictures painted here with words
// known beforehand, in the places slides put them.
class TestTextRecognizer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void words_come_back_data();
    void words_come_back();
    void a_title_bar_under_a_section_bar_is_read();
    void cancelling_stops_the_reading();
    void languages_installed();
    void default_language_data();
    void default_language();
    void a_missing_language_pack_is_named();
    void a_file_that_is_no_picture_fails();

private:
    QString _save(const QImage& image, const QString& name);

    // Lives as long as the test object, so files of all tests share it and need distinct names. It
    // is removed with its content at the end.
    QTemporaryDir _folder;
};

void TestTextRecognizer::initTestCase()
{
    QVERIFY(_folder.isValid());
}

// Returns the full path, or a null string if writing fails. QVERIFY can't be used in here, since
// on failure it leaves with a plain return and this function has a value to give.
QString TestTextRecognizer::_save(const QImage& image, const QString& name)
{
    const QString path = _folder.filePath(name);
    if (!image.save(path))
        return QString();
    return path;
}

void TestTextRecognizer::words_come_back_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("dark text on a light page")
        << TextPictures::slide(QString(), { "Glaciers carve valleys slowly", "Rivers deposit fertile sediment" })
        << QStringList { "Glaciers", "carve", "valleys", "slowly", "Rivers", "deposit", "fertile", "sediment" };
    QTest::newRow("small light letters on a dark banner") << TextPictures::slide("Geology seminar, Thursday afternoon",
        { "Erosion" }) << QStringList { "Geology", "seminar", "Thursday", "afternoon", "Erosion" };
    QTest::newRow("white bold text in a dark red box") << TextPictures::slide(QString(), { "Summary" },
        "Volcanoes release molten rock") << QStringList { "Summary", "Volcanoes", "release", "molten", "rock" };
    // A picture with an alpha channel, which Tesseract reads over white.
    QImage transparent(600, 200, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so without this fill the background would be noise
    // instead of transparency.
    transparent.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is copied into the test row.
        QPainter painter(&transparent);
        QFont font(QStringLiteral("DejaVu Sans"));
        // A size in pixels keeps the letters equally large whatever the screen's resolution
        // setting.
        font.setPixelSize(30);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(20, 60, 560, 60), Qt::AlignVCenter, QStringLiteral("Penguins huddle together"));
    }
    QTest::newRow("transparent picture") << transparent << QStringList { "Penguins", "huddle", "together" };
}

void TestTextRecognizer::words_come_back()
{
    QFETCH(QImage, picture);
    QFETCH(QStringList, expected);
    // The row's tag becomes the file name, as in "transparent picture.png", so a tag must be
    // unique and valid in a file name.
    const QString path = _save(picture, QStringLiteral("%1.png").arg(QTest::currentDataTag()));
    QVERIFY(!path.isEmpty());
    TextRecognizer recognizer(QStringLiteral("eng"));
    const std::optional<QString> text = recognizer.read(path);
    QVERIFY(text);
    const QStringList missing = TextPictures::missing(expected, *text);
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("missing %1 in: %2").arg(missing.join(", "), *text)));
}

// A slide's title bar under the bar of its sections: two dark areas in one,
// inverted together, at a slide's size.
void TestTextRecognizer::a_title_bar_under_a_section_bar_is_read()
{
    QImage picture(1280, 720, QImage::Format_RGB32);
    picture.fill(QColor(252, 252, 250));
    {
        QPainter painter(&picture);
        QFont font(QStringLiteral("DejaVu Sans"));
        // This bar fills rows 0 to 29 and the title bar starts at row 30, so they touch and form
        // one dark area 92 pixels high.
        painter.fillRect(QRect(0, 0, 1280, 30), QColor(24, 44, 92));
        font.setPixelSize(12);
        painter.setFont(font);
        painter.setPen(QColor(150, 165, 200));
        painter.drawText(QRect(16, 0, 600, 30), Qt::AlignVCenter, QStringLiteral("Introduction   Models   Summary"));
        painter.fillRect(QRect(0, 30, 1280, 62), QColor(52, 88, 156));
        font.setPixelSize(30);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(40, 30, 1200, 62), Qt::AlignVCenter, QStringLiteral("Photosynthesis converts sunlight"));
        font.setPixelSize(24);
        font.setBold(false);
        painter.setFont(font);
        painter.setPen(QColor(28, 28, 34));
        painter.drawText(QRect(80, 130, 1100, 40), Qt::AlignVCenter, QStringLiteral("Chlorophyll absorbs red light"));
    }
    const QString path = _save(picture, QStringLiteral("banner.png"));
    // The small section names aren't demanded here, only words of the title and of the line below
    // it.
    const QStringList expected { "Photosynthesis", "converts", "sunlight", "Chlorophyll", "absorbs" };
    TextRecognizer prepared(QStringLiteral("eng"));
    // An empty optional becomes an empty text, which then fails as having every expected word
    // missing.
    const QString text = prepared.read(path).value_or(QString());
    QVERIFY2(TextPictures::missing(expected, text).isEmpty(), qPrintable(text));
}

void TestTextRecognizer::cancelling_stops_the_reading()
{
    const QString path = _save(TextPictures::slide("Banner", { "Some words to read" }), QStringLiteral("cancel.png"));
    TextRecognizer recognizer(QStringLiteral("eng"));
    int asked = 0;
    // The callback answers true at its first call, when asked goes from 0 to 1, and read must then
    // return an empty optional.
    QVERIFY(!recognizer.read(path, [&asked] { return ++asked > 0; }));
    // Shows that the empty result came with the callback really being asked.
    QVERIFY(asked > 0);
    // And it reads the next picture as before.
    QVERIFY(TextPictures::missing({ "Some", "words", "read" }, recognizer.read(path).value_or(QString())).isEmpty());
}

void TestTextRecognizer::languages_installed()
{
    const QStringList languages = TextRecognizer::installed_languages();
    QVERIFY2(languages.contains(QStringLiteral("eng")), qPrintable(languages.join(' ')));
    // "osd" is Tesseract's data for orientation and script detection, not a language to read.
    QVERIFY(!languages.contains(QStringLiteral("osd")));
    QVERIFY(QFile::exists(TextRecognizer::data_folder() + QStringLiteral("/eng.traineddata")));
}

void TestTextRecognizer::default_language_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("expected");

    const QStringList many { "ces", "chi_sim", "chi_tra", "deu", "eng", "fra", "nor", "por" };
    QTest::newRow("German, installed") << "de_DE" << many << "deu";
    // Without "deu" among the installed languages the choice falls back to "eng".
    QTest::newRow("German, not installed") << "de_DE" << QStringList { "eng", "fra" } << "eng";
    QTest::newRow("Czech, by its terminology code") << "cs_CZ" << many << "ces";
    QTest::newRow("French") << "fr_CA" << many << "fra";
    QTest::newRow("Brazilian Portuguese") << "pt_BR" << many << "por";
    // The locale's "nb" has to lead to "nor", the only Norwegian entry in the list.
    QTest::newRow("Norwegian Bokmal") << "nb_NO" << many << "nor";
    // Here the language code alone can't decide: "zh" fits two entries, and the territory picks
    // between them.
    QTest::newRow("Chinese of Taiwan") << "zh_TW" << many << "chi_tra";
    QTest::newRow("Chinese of China") << "zh_CN" << many << "chi_sim";
    QTest::newRow("the C locale") << "C" << many << "eng";
    QTest::newRow("English") << "en_GB" << many << "eng";
}

void TestTextRecognizer::default_language()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, installed);
    QFETCH(QString, expected);
    // Both the installed list and the locale are passed in, so the result doesn't depend on the
    // machine running the test.
    QCOMPARE(TextRecognizer::default_language(installed, locale), expected);
}

void TestTextRecognizer::a_missing_language_pack_is_named()
{
    // The second name joins an installed language with an absent one, so a single usable part must
    // not hide the missing pack.
    for (const QString& language : { QStringLiteral("xyz"), QStringLiteral("eng+chi_sim_vert_xyz") }) {
        try {
            TextRecognizer recognizer(language);
            QFAIL(qPrintable(QStringLiteral("%1 was loaded").arg(language)));
        } catch (const std::runtime_error& error) {
            const QString message = QString::fromUtf8(error.what());
            QVERIFY2(
                message.contains(QStringLiteral("language pack")) && message.contains(QStringLiteral("tesseract-ocr-")),
                qPrintable(message));
        }
    }
    // Underscores of the language code turn into hyphens in the package name.
    QCOMPARE(TextRecognizer::package_of(QStringLiteral("chi_sim")), QStringLiteral("tesseract-ocr-chi-sim"));
}

void TestTextRecognizer::a_file_that_is_no_picture_fails()
{
    const QString path = _folder.filePath(QStringLiteral("not-a-picture.png"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("This is text, not a picture.\n");
    // Closing flushes the text to disk before the recognizer opens the same path.
    file.close();
    TextRecognizer recognizer(QStringLiteral("eng"));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, recognizer.read(path));
    // A path with no file behind it must throw too, not return the empty optional that stands for
    // cancelling.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, recognizer.read(_folder.filePath(QStringLiteral("absent.png"))));
}

// Creates the application object before the tests run, which QPainter needs for drawing text with
// fonts.
QTEST_MAIN(TestTextRecognizer)
#include "test_text_recognizer.moc"
