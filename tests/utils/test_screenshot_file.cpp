#include "utils/screenshot_file.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

namespace {

Frame solid_frame(int width, int height, std::uint8_t blue, std::uint8_t green, std::uint8_t red)
{
    Frame frame;
    frame.width = width;
    frame.height = height;
    frame.bytes_per_line = width * 4;
    frame.pixels.resize(std::size_t(frame.bytes_per_line) * height);
    for (std::size_t i = 0; i < frame.pixels.size(); i += 4) {
        frame.pixels[i] = blue;
        frame.pixels[i + 1] = green;
        frame.pixels[i + 2] = red;
        frame.pixels[i + 3] = 0xff;
    }
    return frame;
}

QStringList everything_in(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestScreenshotFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void takes_the_first_free_name_data();
    void takes_the_first_free_name();
    void leaves_nothing_when_the_folder_is_gone();
    void leaves_nothing_when_the_disk_is_full();
};

void TestScreenshotFile::takes_the_first_free_name_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");
    const QString first = QStringLiteral("screenshot_20260102_030405.png");
    QTest::newRow("free") << QStringList {} << first;
    QTest::newRow("other second taken") << QStringList { QStringLiteral("screenshot_20260102_030404.png") } << first;
    QTest::newRow("taken once") << QStringList { first } << QStringLiteral("screenshot_20260102_030405_1.png");
    QTest::newRow("taken twice") << QStringList { first, QStringLiteral("screenshot_20260102_030405_1.png") }
                                 << QStringLiteral("screenshot_20260102_030405_2.png");
    QTest::newRow("a gap is used") << QStringList { first, QStringLiteral("screenshot_20260102_030405_2.png") }
                                   << QStringLiteral("screenshot_20260102_030405_1.png");
    QTest::newRow("a folder holds the name")
        << QStringList { first + QStringLiteral("/") } << QStringLiteral("screenshot_20260102_030405_1.png");
}

void TestScreenshotFile::takes_the_first_free_name()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const QString& name : existing) {
        if (name.endsWith('/')) {
            QVERIFY(QDir(folder.path()).mkdir(name.chopped(1)));
            continue;
        }
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier screenshot");
    }

    const QString path
        = ScreenshotFile::save(solid_frame(5, 4, 1, 2, 3), folder.path(), QStringLiteral("20260102_030405"));
    QCOMPARE(path, folder.filePath(expected));

    const QImage written(path);
    QCOMPARE(written.size(), QSize(5, 4));
    QCOMPARE(written.pixel(4, 3), qRgb(3, 2, 1));
    // Earlier files are untouched and no temporary file is left.
    for (const QString& name : existing) {
        if (name.endsWith('/'))
            continue;
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("earlier screenshot"));
    }
    QStringList expected_entries = existing;
    for (QString& name : expected_entries)
        if (name.endsWith('/'))
            name.chop(1);
    expected_entries.append(expected);
    expected_entries.sort();
    QCOMPARE(everything_in(folder.path()), expected_entries);
}

void TestScreenshotFile::leaves_nothing_when_the_folder_is_gone()
{
    QTemporaryDir parent;
    const QString folder = parent.filePath(QStringLiteral("removed"));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, 
        ScreenshotFile::save(solid_frame(5, 4, 1, 2, 3), folder, QStringLiteral("20260102_030405")));
    QVERIFY(everything_in(parent.path()).isEmpty());
}

void TestScreenshotFile::leaves_nothing_when_the_disk_is_full()
{
    // A tiny file system of its own, so that the write itself fails part way.
    QTemporaryDir mount_point;
    QVERIFY(mount_point.isValid());
    if (QProcess::execute(QStringLiteral("mount"),
            { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=64k"),
                QStringLiteral("tmpfs"), mount_point.path() })
        != 0)
        QSKIP("a small tmpfs cannot be mounted here");
    struct Unmount
    {
        QString path;
        ~Unmount() { QProcess::execute(QStringLiteral("umount"), { path }); }
    } unmount { mount_point.path() };

    // Noise does not compress: far more than 64 KiB.
    Frame frame = solid_frame(300, 300, 0, 0, 0);
    quint32 seed = 1;
    for (auto& byte : frame.pixels) {
        seed = seed * 1664525u + 1013904223u;
        byte = std::uint8_t(seed >> 24);
    }
    try {
        ScreenshotFile::save(frame, mount_point.path(), QStringLiteral("20260102_030405"));
        QFAIL("the write did not fail");
    } catch (const std::runtime_error& error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("space"), Qt::CaseInsensitive), error.what());
    }
    QCOMPARE(everything_in(mount_point.path()), QStringList());
}

QTEST_GUILESS_MAIN(TestScreenshotFile)
#include "test_screenshot_file.moc"
