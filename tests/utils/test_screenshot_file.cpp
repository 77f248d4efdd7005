#include "utils/screenshot_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

QStringList everything_in(const QString& folder)
{
    // Hidden and System bring in dot files, pipes and the like, so that a stray temporary file
    // cannot escape the listing. The order is by name, which lets callers compare with a sorted
    // list.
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
    void savers_at_the_same_second_lose_nothing();
    void has_the_mode_of_a_new_file_data();
    void has_the_mode_of_a_new_file();
    void save_as_replaces_only_a_picture_data();
    void save_as_replaces_only_a_picture();
    void saves_the_same_without_proc();
};

void TestScreenshotFile::takes_the_first_free_name_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");
    const QString first = QStringLiteral("screenshot_20260102_030405.png");
    // A trailing slash in a name asks the test to make a folder instead of a file.
    QTest::newRow("free") << QStringList {} << first;
    QTest::newRow("other second taken") << QStringList { QStringLiteral("screenshot_20260102_030404.png") } << first;
    QTest::newRow("taken once") << QStringList { first } << QStringLiteral("screenshot_20260102_030405_1.png");
    QTest::newRow("taken twice") << QStringList { first, QStringLiteral("screenshot_20260102_030405_1.png") }
                                 << QStringLiteral("screenshot_20260102_030405_2.png");
    // The lowest free number is taken, not the one after the highest: with the plain name and _2
    // there, the answer is _1.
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
    // The last pixel of the last row. The frame was filled with blue 1, green 2, red 3, and qRgb
    // takes red first, so swapped channels would show here.
    QCOMPARE(written.pixel(4, 3), qRgb(3, 2, 1));
    // Earlier files are untouched and no temporary file is left.
    for (const QString& name : existing) {
        if (name.endsWith('/'))
            continue;
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("earlier screenshot"));
    }
    // The folder must hold what was there before plus the one new file. Folder names lose their
    // slash, since a listing gives them without it, and the sort matches the order of the listing.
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
    // The path is named but not created, so the save has no folder to write to; it must throw and
    // not create the folder itself.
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
    const std::function<void()> saves[] = {
        [&] { ScreenshotFile::save(frame, mount_point.path(), QStringLiteral("20260102_030405")); },
        [&] { ScreenshotFile::save_as(frame, QDir(mount_point.path()).filePath(QStringLiteral("new.png"))); },
    };
    for (const std::function<void()>& save : saves) {
        try {
            save();
            QFAIL("the write did not fail");
        } catch (const std::runtime_error& error) {
            QVERIFY2(
                QString::fromUtf8(error.what()).contains(QStringLiteral("space"), Qt::CaseInsensitive), error.what());
        }
        QCOMPARE(everything_in(mount_point.path()), QStringList());
    }
}

void TestScreenshotFile::savers_at_the_same_second_lose_nothing()
{
    // Many savers at the same second, as single shots beside a loop or
    // several processes sharing a folder: each must get a name of its own.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    constexpr int savers = 8;
    constexpr int each = 150;
    // Sized before the threads start, and each thread appends to its own list alone, so the lists
    // need no lock. The failure count is shared and therefore atomic.
    std::vector<QStringList> paths(savers);
    std::vector<std::thread> threads;
    std::atomic<int> failures { 0 };
    for (int saver = 0; saver < savers; ++saver)
        threads.emplace_back([&, saver] {
            // The saver's number is the blue value of its picture, which later ties each file to
            // the thread that reported it.
            const Frame frame = solid_frame(4, 3, std::uint8_t(saver), 0, 0);
            for (int i = 0; i < each; ++i) {
                try {
                    paths[std::size_t(saver)].append(
                        ScreenshotFile::save(frame, folder.path(), QStringLiteral("20260102_030405")));
                } catch (const std::exception&) {
                    // An exception that left the thread's function would end the whole program, so
                    // it is counted here and checked after the join.
                    ++failures;
                }
            }
        });
    // The lists may be read once all threads have ended.
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(failures.load(), 0);
    std::set<QString> distinct;
    for (int saver = 0; saver < savers; ++saver)
        for (const QString& path : paths[std::size_t(saver)]) {
            // insert reports false for a path that is already in the set, which would mean that
            // two saves were given one name.
            QVERIFY2(distinct.insert(path).second, qPrintable(path + QStringLiteral(" was reported twice")));
            // Each file still holds the picture of the saver that reported it.
            QCOMPARE(QImage(path).pixel(0, 0), qRgb(0, 0, saver));
        }
    // 8 savers with 150 pictures each make 1200 distinct paths, and the folder must hold exactly
    // as many entries, so no temporary file is left either.
    QCOMPARE(int(distinct.size()), savers * each);
    QCOMPARE(everything_in(folder.path()).size(), savers * each);
}

void TestScreenshotFile::has_the_mode_of_a_new_file_data()
{
    QTest::addColumn<uint>("mask");
    QTest::addColumn<uint>("expected");
    // The expected mode is 0666 without the bits of the mask, as for a file made by an ordinary
    // open: 0666 without 0027 is 0640. A temporary file made with mode 0600 and renamed as it is
    // would fail the first three rows.
    QTest::newRow("022") << 0022u << 0644u;
    QTest::newRow("002") << 0002u << 0664u;
    QTest::newRow("027") << 0027u << 0640u;
    QTest::newRow("077") << 0077u << 0600u;
}

void TestScreenshotFile::has_the_mode_of_a_new_file()
{
    QFETCH(uint, mask);
    QFETCH(uint, expected);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString named = folder.filePath(QStringLiteral("named.png"));
    const mode_t previous = ::umask(mode_t(mask));
    QString saved;
    try {
        saved = ScreenshotFile::save(solid_frame(5, 4, 1, 2, 3), folder.path(), QStringLiteral("20260102_030405"));
        ScreenshotFile::save_as(solid_frame(5, 4, 1, 2, 3), named);
    } catch (...) {
        ::umask(previous);
        throw;
    }
    ::umask(previous);
    for (const QString& path : { saved, named }) {
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(uint(info.st_mode & 0777), expected);
    }
    QCOMPARE(everything_in(folder.path()),
        QStringList({ QStringLiteral("named.png"), QStringLiteral("screenshot_20260102_030405.png") }));
}

void TestScreenshotFile::save_as_replaces_only_a_picture_data()
{
    // The kind says what stands at the path before the save. Where replaced is false, the save
    // must throw and leave the thing as it was.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("nothing there") << QStringLiteral("none") << true;
    QTest::newRow("a regular file") << QStringLiteral("file") << true;
    QTest::newRow("a link to a regular file") << QStringLiteral("link") << true;
    QTest::newRow("a pipe") << QStringLiteral("fifo") << false;
    QTest::newRow("a device node") << QStringLiteral("device") << false;
    QTest::newRow("a folder") << QStringLiteral("folder") << false;
}

void TestScreenshotFile::save_as_replaces_only_a_picture()
{
    QFETCH(QString, kind);
    QFETCH(bool, replaced);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("out.png"));
    const QString target = folder.filePath(QStringLiteral("target.png"));
    const QByteArray native = QFile::encodeName(path);
    if (kind == QLatin1String("file") || kind == QLatin1String("link")) {
        // For a link the earlier bytes go into the target, and the path becomes a link to it.
        QFile file(kind == QLatin1String("file") ? path : target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier");
        file.close();
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(target, path));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(native.constData(), 0644), 0);
    } else if (kind == QLatin1String("device")) {
        // The same device as /dev/null, made here so that nothing of the
        // system's is at stake.
        if (::mknod(native.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("device nodes cannot be made here");
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("out.png")));
    }
    struct stat before;
    // lstat looks at the link itself rather than at what it points to. With nothing at the path it
    // fails and leaves before unset, so before is read below only after existed has been checked.
    const bool existed = ::lstat(native.constData(), &before) == 0;

    bool threw = false;
    try {
        ScreenshotFile::save_as(solid_frame(5, 4, 1, 2, 3), path);
    } catch (const std::runtime_error& error) {
        threw = true;
        QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("not a regular file")), error.what());
    }
    QCOMPARE(threw, !replaced);
    struct stat after;
    QCOMPARE(::lstat(native.constData(), &after), 0);
    if (replaced) {
        // For a link this reads through to the target, and the check after it wants the path to be
        // a link still: the picture went into the target and did not take the link's place.
        QCOMPARE(QImage(path).pixel(4, 3), qRgb(3, 2, 1));
        if (kind == QLatin1String("link"))
            QVERIFY(S_ISLNK(after.st_mode));
    } else {
        QVERIFY(existed);
        // The same type and permissions, the same device number and the same inode: the thing was
        // neither rewritten as a file nor removed and made anew.
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_rdev, before.st_rdev);
        QCOMPARE(after.st_ino, before.st_ino);
    }
}

void TestScreenshotFile::saves_the_same_without_proc()
{
    // Without /proc a picture cannot be named from its descriptor and takes
    // a hidden temporary name instead: every case above runs again in a
    // mount namespace whose /proc is empty.
    if (qEnvironmentVariableIsSet("TARNWICK_TEST_WITHOUT_PROC")) {
        QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/self/fd")));
        return;
    }
    if (::geteuid() != 0)
        QSKIP("hiding /proc needs root");
    if (sanitized)
        QSKIP("the sanitizers' runtimes cannot start without /proc");
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARNWICK_TEST_WITHOUT_PROC"), QStringLiteral("1"));
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("unshare"),
        { QStringLiteral("--mount"), QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("mount -t tmpfs none /proc && exec \"$0\""), QCoreApplication::applicationFilePath() });
    QVERIFY(run.waitForFinished(120000));
    const QByteArray output = run.readAll();
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, output.constData());
}

// Saving and reading images needs no window system, so the test runs without a display.
QTEST_GUILESS_MAIN(TestScreenshotFile)
#include "test_screenshot_file.moc"
