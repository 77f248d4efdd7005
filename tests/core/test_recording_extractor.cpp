#include "core/capture_request.h"
#include "core/recording_extractor.h"
#include "support/recording_maker.h"
#include "support/slide_pictures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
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

double mean_difference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 255.0;
    double total = 0.0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            total += std::max(
                { std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)) });
        }
    return total / double(a.width() * a.height());
}

QStringList files_in(const QString& folder)
{
    QStringList paths;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name))
        paths << QDir(folder).filePath(name);
    return paths;
}

} // namespace

// Slides saved from real recordings on the extractor's thread, with no
// window: what it saves and tells, a cancel, the failures, and its end while
// it reads. The recordings are made once with the ffmpeg program: a short
// talk of three slides with crossfades, and a long one that repeats it.
class TestRecordingExtractor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void saves_the_slides_and_tells_its_progress();
    void a_cancel_keeps_what_was_saved();
    void failures_data();
    void failures();
    void a_full_disk_keeps_what_was_saved();
    void going_while_it_reads_stops_and_joins_the_thread();

private:
    CaptureRequest _profile(const QString& folder) const;
    // The slide picture shows, as a video codec gives it back: close to it,
    // and closer than to any other.
    bool _shows(const QString& picture, int slide) const;
    // The pictures of the long talk kept at a stop: its slides in turn, and
    // last whatever the screen showed at the stop, whole.
    void _verify_kept(const QStringList& saved) const;

    const QSize _size { 320, 240 };
    std::unique_ptr<QTemporaryDir> _home;
    QList<QImage> _slides;
    QString _talk;
    // The talk over and over, for minutes: read to its end, it would give
    // a hundred pictures and more.
    QString _long;
};

void TestRecordingExtractor::initTestCase()
{
    _home = std::make_unique<QTemporaryDir>();
    QVERIFY(_home->isValid());
    const SlidePictures pictures(_size);
    _slides = { pictures.slide(0), pictures.slide(1), pictures.slide(2) };

    // 25 frames a second: each slide 1.6 to 2 s, a 0.4 s crossfade between
    // two, six seconds in all.
    QString error;
    _talk = _home->filePath(QStringLiteral("talk.mp4"));
    QVERIFY2(RecordingMaker::make_talk(_talk, _size, _slides, &error), qPrintable(error));
    _long = _home->filePath(QStringLiteral("long.mp4"));
    QVERIFY2(RecordingMaker::repeat(_talk, 100, _long, &error), qPrintable(error));
}

CaptureRequest TestRecordingExtractor::_profile(const QString& folder) const
{
    CaptureRequest profile;
    profile.save_path = _home->filePath(folder);
    return profile;
}

bool TestRecordingExtractor::_shows(const QString& picture, int slide) const
{
    const QImage saved = QImage(picture).convertToFormat(QImage::Format_RGB32);
    const double own = mean_difference(saved, _slides.at(slide));
    if (own > 6.0)
        return false;
    for (int other = 0; other < _slides.size(); ++other)
        if (other != slide && mean_difference(saved, _slides.at(other)) <= own)
            return false;
    return true;
}

void TestRecordingExtractor::_verify_kept(const QStringList& saved) const
{
    QVERIFY(!saved.isEmpty());
    for (int index = 0; index + 1 < saved.size(); ++index)
        QVERIFY2(_shows(saved.at(index), index % 3), qPrintable(saved.at(index)));
    QCOMPARE(QImage(saved.last()).size(), _size);
}

void TestRecordingExtractor::saves_the_slides_and_tells_its_progress()
{
    RecordingExtractor extractor;
    QSignalSpy running(&extractor, &RecordingExtractor::running_changed);
    QSignalSpy finished(&extractor, &RecordingExtractor::finished);
    QSignalSpy failed(&extractor, &RecordingExtractor::failed);
    struct Told
    {
        double position;
        std::optional<double> duration;
        double speed;
        int saved;
    };
    QList<Told> told;
    connect(&extractor, &RecordingExtractor::progressed, this,
        [&told](double position, std::optional<double> duration, double speed, int saved) {
            told.append({ position, duration, speed, saved });
        });

    const CaptureRequest profile = _profile(QStringLiteral("talk"));
    QVERIFY(extractor.start(_talk, profile));
    QVERIFY(extractor.running());
    // One at a time: a second start changes nothing and says nothing.
    QVERIFY(!extractor.start(_long, _profile(QStringLiteral("second"))));
    QVERIFY(finished.wait(60000));
    QVERIFY(!extractor.running());
    QCOMPARE(failed.size(), 0);
    QCOMPARE(running.size(), 2);
    QCOMPARE(running.at(0).at(0).toBool(), true);
    QCOMPARE(running.at(1).at(0).toBool(), false);
    QVERIFY(!QFileInfo::exists(_home->filePath(QStringLiteral("second"))));

    // The three slides, finished, and no crossfade, in the profile's folder.
    const QStringList saved = finished.at(0).at(0).toStringList();
    QCOMPARE(saved, files_in(profile.save_path));
    QCOMPARE(saved.size(), 3);
    for (int slide = 0; slide < saved.size(); ++slide) {
        QVERIFY2(QFileInfo(saved.at(slide)).fileName().startsWith(QLatin1String("talk_00-00-0")),
            qPrintable(saved.at(slide)));
        QVERIFY2(_shows(saved.at(slide), slide), qPrintable(saved.at(slide)));
    }
    QCOMPARE(finished.at(0).at(1).toString(), QString());
    QCOMPARE(finished.at(0).at(2).toBool(), false);

    // Told from the start, with the length, and again at each picture.
    QVERIFY(!told.isEmpty());
    QCOMPARE(told.first().saved, 0);
    QCOMPARE(told.last().saved, 3);
    for (int index = 0; index < told.size(); ++index) {
        QVERIFY(told[index].duration);
        QVERIFY2(std::abs(*told[index].duration - 6.0) < 0.1, qPrintable(QString::number(*told[index].duration)));
        QVERIFY(told[index].speed >= 0.0);
        if (index > 0) {
            QVERIFY(told[index].position >= told[index - 1].position);
            QVERIFY(told[index].saved - told[index - 1].saved <= 1);
        }
    }
    // The last slide was told at its save, once still for a second.
    QVERIFY(told.last().position >= 4.5);
    QVERIFY(told.last().speed > 0.0);
}

void TestRecordingExtractor::a_cancel_keeps_what_was_saved()
{
    RecordingExtractor extractor;
    QSignalSpy finished(&extractor, &RecordingExtractor::finished);
    // As soon as the first picture is told, while the next slide may be
    // waiting to be still.
    const QMetaObject::Connection canceller = connect(&extractor, &RecordingExtractor::progressed, &extractor,
        [&extractor](double, std::optional<double>, double, int saved) {
            if (saved > 0)
                extractor.cancel();
        });
    const CaptureRequest profile = _profile(QStringLiteral("cancelled"));
    QVERIFY(extractor.start(_long, profile));
    QVERIFY(finished.wait(60000));
    QVERIFY(!extractor.running());

    const QStringList saved = finished.at(0).at(0).toStringList();
    QCOMPARE(finished.at(0).at(2).toBool(), true);
    QCOMPARE(finished.at(0).at(1).toString(), QString());
    // Far fewer than the whole recording's, and nothing else.
    QVERIFY(!saved.isEmpty());
    QVERIFY2(saved.size() < 50, qPrintable(QString::number(saved.size())));
    QCOMPARE(saved, files_in(profile.save_path));
    _verify_kept(saved);

    // It starts again afresh.
    disconnect(canceller);
    const CaptureRequest again = _profile(QStringLiteral("again"));
    QVERIFY(extractor.start(_talk, again));
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.at(1).at(0).toStringList().size(), 3);
    QCOMPARE(finished.at(1).at(2).toBool(), false);
}

void TestRecordingExtractor::failures_data()
{
    QTest::addColumn<QString>("recording");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("line");

    QTest::newRow("no such file") << "missing.mp4"
                                  << "slides"
                                  << "^Cannot read {home}/missing.mp4: No such file or directory$";
    QTest::newRow("not a video") << "settings.txt"
                                 << "slides"
                                 << "^Cannot read {home}/settings.txt: .+$";
    QTest::newRow("folder that is a file") << "talk.mp4"
                                           << "settings.txt"
                                           << "^Cannot make the folder {home}/settings.txt$";
    QTest::newRow("no folder") << "talk.mp4" << QString() << "^Please set a save path first\\.$";
}

void TestRecordingExtractor::failures()
{
    QFETCH(QString, recording);
    QFETCH(QString, folder);
    QFETCH(QString, line);

    QFile text(_home->filePath(QStringLiteral("settings.txt")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("{\"not\": \"a video\"}\n");
    text.close();

    RecordingExtractor extractor;
    QSignalSpy failed(&extractor, &RecordingExtractor::failed);
    QSignalSpy finished(&extractor, &RecordingExtractor::finished);
    QSignalSpy running(&extractor, &RecordingExtractor::running_changed);
    CaptureRequest profile;
    if (!folder.isEmpty())
        profile.save_path = _home->filePath(folder);
    if (extractor.start(_home->filePath(recording), profile))
        QVERIFY(failed.wait(60000));
    QVERIFY(!extractor.running());
    QCOMPARE(failed.size(), 1);
    QCOMPARE(finished.size(), 0);
    QCOMPARE(running.size() % 2, 0);
    const QString told = failed.at(0).at(0).toString();
    const QString pattern = QString(line).replace(QLatin1String("{home}"), QRegularExpression::escape(_home->path()));
    QVERIFY2(QRegularExpression(pattern).match(told).hasMatch(), qPrintable(told));
    QCOMPARE(failed.at(0).at(1).toStringList(), QStringList());
    QVERIFY(!QFileInfo::exists(_home->filePath(QStringLiteral("slides"))));
}

void TestRecordingExtractor::a_full_disk_keeps_what_was_saved()
{
    const QString mount_point = _home->filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(mount_point));
    QProcess mount;
    mount.start(QStringLiteral("mount"), { "-t", "tmpfs", "-o", "size=12k", "tmpfs", mount_point });
    if (!mount.waitForFinished(10000) || mount.exitCode() != 0)
        QSKIP("cannot mount a small tmpfs here (needs root)");
    const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), { mount_point }); });

    RecordingExtractor extractor;
    QSignalSpy failed(&extractor, &RecordingExtractor::failed);
    CaptureRequest profile;
    profile.save_path = mount_point;
    QVERIFY(extractor.start(_long, profile));
    QVERIFY(failed.wait(60000));
    QVERIFY(!extractor.running());
    const QString told = failed.at(0).at(0).toString();
    QVERIFY2(told.startsWith(QStringLiteral("Cannot extract the slides of %1: ").arg(_long)), qPrintable(told));
    QVERIFY(!told.contains(QLatin1Char('\n')));
    // The pictures that fitted are told and stay, whole.
    const QStringList saved = failed.at(0).at(1).toStringList();
    QVERIFY(!saved.isEmpty());
    QCOMPARE(saved, files_in(mount_point));
    for (int index = 0; index < saved.size(); ++index)
        QVERIFY2(_shows(saved.at(index), index % 3), qPrintable(saved.at(index)));
}

void TestRecordingExtractor::going_while_it_reads_stops_and_joins_the_thread()
{
    const int threads_before = plain_threads();
    auto extractor = std::make_unique<RecordingExtractor>();
    bool told = false;
    connect(extractor.get(), &RecordingExtractor::progressed, this,
        [&told](double, std::optional<double>, double, int saved) { told = told || saved > 0; });
    bool ended = false;
    connect(extractor.get(), &RecordingExtractor::finished, this, [&ended] { ended = true; });
    const CaptureRequest profile = _profile(QStringLiteral("gone"));
    QVERIFY(extractor->start(_long, profile));
    QVERIFY(QTest::qWaitFor([&told] { return told; }, 60000));
    QVERIFY(plain_threads() > threads_before);

    extractor.reset();
    QCOMPARE(plain_threads(), threads_before);
    // What the thread posted before it ended is dropped with the extractor.
    QTest::qWait(200);
    QVERIFY(!ended);
    _verify_kept(files_in(profile.save_path));
}

QTEST_GUILESS_MAIN(TestRecordingExtractor)
#include "test_recording_extractor.moc"
