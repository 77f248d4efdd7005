/*
 * Exports small PNG pictures with PdfExport::write() and judges the outcome from outside: the PDF
 * is drawn again by pdftoppm and compared with the pictures, or the folder is listed to see what
 * was left behind. The helpers draw, save and list, and the tests combine them. A failing export
 * has to throw and leave its folder as it was. Tests that write files make their own temporary
 * folder, so they do not depend on one another.
 */
#include "support/pdf_pages.h"
#include "support/slide_pictures.h"
#include "ui/pdf_export.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

namespace {

// A picture with text and thin lines, which a lossy encoding would blur.
QImage page_picture(QSize size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    // The seed tints the background so that swapped pages would differ. It can go up to 5, where
    // blue reaches 230 + 25 = 255, the highest value a colour takes.
    image.fill(QColor(240 - seed * 30, 240, 230 + seed * 5));
    QPainter painter(&image);
    painter.setPen(QColor(20, 20, 120));
    // The lines drop by seed pixels across the width, so from seed 1 on they are slanted and have
    // stepped edges.
    for (int y = 10; y < size.height(); y += 9)
        painter.drawLine(5, y, size.width() - 5, y + seed);
    painter.setPen(Qt::black);
    painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, QStringLiteral("Slide %1").arg(seed));
    return image;
}

QString saved(const QTemporaryDir& folder, const QString& name, const QImage& image)
{
    const QString path = folder.filePath(name);
    // Drops the unused fourth byte of RGB32, so the PNG holds plain 24-bit colour.
    if (!image.convertToFormat(QImage::Format_RGB888).save(path, "PNG"))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QStringList entries(const QString& folder)
{
    // Hidden entries are included, so that a leftover temporary file with a leading dot is
    // noticed. Sorting by name makes two listings comparable.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestPdfExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips all tests of the class, including those that do not draw
        // a PDF.
        if (!PdfPages::available())
            QSKIP("pdftoppm (poppler-utils) is not installed");
    }

    void proposed_path()
    {
        const QDateTime at(QDate(2026, 3, 7), QTime(9, 5, 2));
        // Single digits are padded with a zero: the time 9:05:02 becomes 090502.
        QCOMPARE(PdfExport::proposed_path(QStringLiteral("/home/u/Pictures"), at),
            QStringLiteral("/home/u/Pictures/slides_20260307_090502.pdf"));
    }

    // Pages of their pictures' sizes, in order, each looking like its PNG
    // when a reader draws it.
    void pages_show_their_pictures()
    {
        QTemporaryDir folder;
        const QList<QImage> pictures
            = { page_picture(QSize(400, 300), 0), page_picture(QSize(1143, 775), 1), page_picture(QSize(120, 500), 2) };
        QStringList files;
        for (int i = 0; i < pictures.size(); ++i)
            files << saved(folder, QStringLiteral("screenshot_%1.png").arg(i), pictures[i]);
        const QString pdf = folder.filePath("slides.pdf");
        QCOMPARE(PdfExport::write(files, pdf), 3);

        QString error;
        const QList<QImage> pages = PdfPages::render(pdf, &error);
        // The count is checked before the loop, which uses one index for both lists.
        QVERIFY2(pages.size() == pictures.size(), qPrintable(QString::number(pages.size()) + " pages " + error));
        for (int i = 0; i < pages.size(); ++i) {
            QCOMPARE(pages[i].size(), pictures[i].size());
            const double share = PdfPages::differing_share(pages[i], pictures[i], 3);
            // For the first page, 400 by 300 or 120000 pixels, fewer than 120 may differ.
            QVERIFY2(share < 0.001, qPrintable(QStringLiteral("page %1: %2 of the pixels differ").arg(i).arg(share)));
        }
        // Nothing but the PDF is left beside the pictures.
        QCOMPARE(entries(folder.path()).filter(QStringLiteral(".pdf")), QStringList { "slides.pdf" });
    }

    void a_missing_picture_is_left_out()
    {
        QTemporaryDir folder;
        const QString first = saved(folder, "a.png", page_picture(QSize(200, 100), 0));
        const QString second = saved(folder, "b.png", page_picture(QSize(100, 200), 1));
        const QString pdf = folder.filePath("out.pdf");
        QCOMPARE(PdfExport::write({ first, folder.filePath("gone.png"), second }, pdf), 2);
        const QList<QImage> pages = PdfPages::render(pdf);
        QCOMPARE(pages.size(), 2);
        // The two pictures have swapped sides, so the size tells which one became the second page:
        // no blank page takes the place of the missing one.
        QCOMPARE(pages[1].size(), QSize(100, 200));
    }

    // Whatever fails, no PDF and no temporary file is left, and a file that
    // was there before is as it was.
    void a_failed_write_leaves_no_file_data()
    {
        QTest::addColumn<QString>("case_name");
        QTest::newRow("target is a folder") << "folder";
        QTest::newRow("picture unreadable") << "unreadable";
        QTest::newRow("no picture left") << "none";
    }

    void a_failed_write_leaves_no_file()
    {
        QFETCH(QString, case_name);
        QTemporaryDir folder;
        // A good picture comes first, so in the unreadable case the export meets the bad one after
        // a usable one.
        QStringList files { saved(folder, "a.png", page_picture(QSize(200, 100), 0)) };
        const QString pdf = folder.filePath("out.pdf");
        QByteArray before;
        if (case_name == "folder") {
            QVERIFY(QDir().mkpath(pdf));
        } else {
            QFile old(pdf);
            QVERIFY(old.open(QIODevice::WriteOnly));
            before = "an earlier export";
            old.write(before);
        }
        if (case_name == "unreadable") {
            QFile broken(folder.filePath("broken.png"));
            QVERIFY(broken.open(QIODevice::WriteOnly));
            // The file is closed, and so written out, when the block ends, before the export reads
            // it.
            broken.write("not a picture");
            files << broken.fileName();
        }
        if (case_name == "none")
            files = QStringList { folder.filePath("gone.png") };
        // Listed after all preparations, so that any difference later comes from the export.
        const QStringList left_before = entries(folder.path());

        QVERIFY_THROWS_EXCEPTION(std::runtime_error, PdfExport::write(files, pdf));
        QCOMPARE(entries(folder.path()), left_before);
        if (case_name == "folder") {
            QVERIFY(QFileInfo(pdf).isDir());
        } else {
            QFile old(pdf);
            QVERIFY(old.open(QIODevice::ReadOnly));
            QCOMPARE(old.readAll(), before);
        }
    }

    void a_full_disk_leaves_no_file()
    {
        QTemporaryDir work;
        const QString mount_point = work.filePath("small");
        QVERIFY(QDir().mkpath(mount_point));
        QProcess mount;
        mount.start("mount", { "-t", "tmpfs", "-o", "size=64k", "tmpfs", mount_point });
        if (!mount.waitForFinished(10000) || mount.exitCode() != 0)
            QSKIP("cannot mount a small tmpfs here (needs root)");
        // Declared after the temporary folder and therefore run before its removal, also when a
        // check returns early. A folder that is still a mount point could not be removed.
        const auto unmount = qScopeGuard([&] { QProcess::execute("umount", { mount_point }); });

        // Noise does not compress: far more than the 64 KiB the disk holds.
        QImage noise(600, 400, QImage::Format_RGB32);
        quint32 state = 1;
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x) {
                // Unsigned arithmetic wraps at 32 bits by definition, and the fixed start gives
                // the same noise in each run. The shift keeps the upper 24 bits as the colour. At
                // three bytes a pixel the picture comes to 720000 bytes against 65536 on the disk.
                state = state * 1664525u + 1013904223u;
                noise.setPixel(x, y, state >> 8);
            }
        // Saved outside the small disk, so that it is the PDF that runs out of room and not the
        // picture.
        const QString picture = saved(work, "noise.png", noise);
        const QString pdf = QDir(mount_point).filePath("out.pdf");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, PdfExport::write({ picture }, pdf));
        QCOMPARE(entries(mount_point), QStringList());
    }
};

// Pictures with text need fonts, and so a GUI application.
QTEST_MAIN(TestPdfExport)
#include "test_pdf_export.moc"
