#include "support/pdf_pages.h"
#include "support/recording_maker.h"
#include "support/slide_pictures.h"
#include "support/tarnwick_program.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <cstdlib>

#include <sys/stat.h>

// The slides of a recorded talk, read from its file by the real executable:
// a few slides, a quick build, a crossfade, a page met again, and a camera
// in a corner that never keeps still. The recordings are made once, with the
// ffmpeg program, from pictures painted here.
class TestExtractCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void slides_are_saved_finished_and_named_by_position_data();
    void slides_are_saved_finished_and_named_by_position();
    void a_page_met_again_is_saved_once();
    void the_camera_counts_unless_ignored();
    void what_keeps_moving_is_ignored_data();
    void what_keeps_moving_is_ignored();
    void a_truncated_file_gives_what_was_decodable();
    void interrupting_saves_the_slide_waiting_to_be_still();
    void failures_data();
    void failures();

private:
    struct Slide
    {
        QImage picture;
        QString name;
    };

    TarnwickProgram::Result _extract(const QString& recording, const QStringList& options);
    QString _folder(const QString& name) const { return _home->filePath(name); }
    // Whether picture shows slide, the camera's corner aside, as a video
    // codec gives it back: close to it, and closer than to any other.
    bool _shows(const QImage& picture, const QImage& slide) const;
    // paths were printed, and show expected; the folder holds them and
    // others more.
    void _verify_slides(const QStringList& paths, const QList<Slide>& expected, const QString& folder, int others = 0);

    // The corner where the camera moves, and the area told to ignore it,
    // larger by the codec's blocks around it.
    const QSize _size { 320, 240 };
    const QRect _ignored { 224, 176, 96, 64 };
    const QString _ignore_text = QStringLiteral("224,176,320,240");
    std::unique_ptr<QTemporaryDir> _home;
    QProcessEnvironment _environment;
    QList<QImage> _slides;
    QString _mp4;
    QString _webm;
    // Lossless: each showing of a page decodes to the same pixels.
    QString _lossless;
    // The pictures expected, in order, with their names.
    QList<Slide> _expected;
};

namespace {

double mean_difference(const QImage& a, const QImage& b, const QRect& skip)
{
    if (a.size() != b.size())
        return 255.0;
    double total = 0.0;
    qint64 count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            if (skip.contains(x, y))
                continue;
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            total += std::max(
                { std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)) });
            ++count;
        }
    return count ? total / double(count) : 255.0;
}

QStringList lines(const QByteArray& text)
{
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

void TestExtractCommand::initTestCase()
{
    _home = std::make_unique<QTemporaryDir>();
    QVERIFY(_home->isValid());
    _environment = TarnwickProgram::environment(_home->path());

    const SlidePictures pictures(_size);
    const QImage title = pictures.slide(0);
    const QImage built_half = pictures.slide(1, 2);
    const QImage built = pictures.slide(1);
    const QImage third = pictures.slide(2);
    const QImage fourth = pictures.slide(3);
    const QImage last = pictures.slide(0, 1);
    _slides = { title, built_half, built, third, fourth, last };

    // 25 frames a second: each slide 1.5 to 2.2 s, the bullet 0.2 s after
    // its slide, a one-second crossfade.
    struct Shown
    {
        QImage picture;
        int frames;
    };
    QList<Shown> script { { title, 55 }, { built_half, 5 }, { built, 52 } };
    for (const QImage& frame : SlidePictures::fade(built, third, 25))
        script.append({ frame, 1 });
    script += { { third, 50 }, { fourth, 50 }, { built, 50 }, { last, 42 } };
    _expected = { { title, "talk_00-00-00" }, { built, "talk_00-00-02" }, { third, "talk_00-00-04" },
        { fourth, "talk_00-00-07" }, { built, "talk_00-00-09" }, { last, "talk_00-00-11" } };

    _mp4 = _home->filePath(QStringLiteral("talk.mp4"));
    _webm = _home->filePath(QStringLiteral("talk.webm"));
    QVERIFY(QDir(_home->path()).mkdir(QStringLiteral("lossless")));
    _lossless = _home->filePath(QStringLiteral("lossless/talk.mkv"));
    RecordingMaker mp4(_mp4, _size, 25,
        { "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-movflags", "+faststart" });
    // VP9 at a steady, good quality: at lower ones its quality keeps rising
    // for seconds after a change, which counts as movement.
    RecordingMaker webm(_webm, _size, 25,
        { "-c:v", "libvpx-vp9", "-deadline", "good", "-cpu-used", "5", "-crf", "10", "-b:v", "0", "-pix_fmt",
            "yuv420p" });
    RecordingMaker lossless(_lossless, _size, 25, { "-c:v", "libx264", "-preset", "veryfast", "-qp", "0" });
    QVERIFY2(mp4.start(), qPrintable(mp4.error()));
    QVERIFY2(webm.start(), qPrintable(webm.error()));
    QVERIFY2(lossless.start(), qPrintable(lossless.error()));
    int frame = 0;
    for (const Shown& shown : script) {
        for (int repeat = 0; repeat < shown.frames; ++repeat, ++frame) {
            // The camera: a block that moves every frame.
            QImage picture = shown.picture;
            QPainter painter(&picture);
            painter.fillRect(_ignored, QColor(40, 40, 40));
            painter.fillRect(248 + frame * 3 % 33, 192 + frame * 2 % 17, 32, 24, QColor(220, 180, 150));
            painter.end();
            mp4.add(picture);
            webm.add(picture);
            lossless.add(picture);
        }
    }
    QVERIFY2(mp4.finish(), qPrintable(mp4.error()));
    QVERIFY2(webm.finish(), qPrintable(webm.error()));
    QVERIFY2(lossless.finish(), qPrintable(lossless.error()));
}

TarnwickProgram::Result TestExtractCommand::_extract(const QString& recording, const QStringList& options)
{
    return TarnwickProgram::run(QStringList { QStringLiteral("extract"), recording } + options, _environment);
}

bool TestExtractCommand::_shows(const QImage& picture, const QImage& slide) const
{
    const QImage converted = picture.convertToFormat(QImage::Format_RGB32);
    const double own = mean_difference(converted, slide, _ignored);
    if (own > 6.0)
        return false;
    for (const QImage& other : _slides)
        if (other != slide && mean_difference(converted, other, _ignored) <= own)
            return false;
    return true;
}

void TestExtractCommand::_verify_slides(
    const QStringList& paths, const QList<Slide>& expected, const QString& folder, int others)
{
    QStringList names;
    for (const QString& path : paths)
        names.append(QFileInfo(path).completeBaseName());
    QStringList expected_names;
    for (const Slide& slide : expected)
        expected_names.append(slide.name);
    QCOMPARE(names, expected_names);
    for (int index = 0; index < paths.size(); ++index) {
        QCOMPARE(QFileInfo(paths.at(index)).path(), folder);
        const QImage saved(paths.at(index));
        QCOMPARE(saved.size(), _size);
        QVERIFY2(_shows(saved, expected.at(index).picture), qPrintable(paths.at(index)));
    }
    // Nothing else, a transition least of all, was written.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), paths.size() + others);
}

void TestExtractCommand::slides_are_saved_finished_and_named_by_position_data()
{
    QTest::addColumn<QString>("recording");
    QTest::newRow("MP4, H.264") << _mp4;
    QTest::newRow("WebM, VP9") << _webm;
    QTest::newRow("Matroska, lossless H.264") << _lossless;
}

void TestExtractCommand::slides_are_saved_finished_and_named_by_position()
{
    QFETCH(QString, recording);
    const QString folder = _folder(QFileInfo(recording).suffix() + QStringLiteral("_slides"));
    const TarnwickProgram::Result result
        = _extract(recording, { QStringLiteral("--folder"), folder, QStringLiteral("--ignore"), _ignore_text });
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exit_code, 0);
    _verify_slides(lines(result.out), _expected, folder);
}

// And the slides saved, in one PDF at the end. From a lossless recording:
// in this small one, the camera's blocks spread the encoder's noise past the
// ignored part, more than the filter of repeats lets pass.
void TestExtractCommand::a_page_met_again_is_saved_once()
{
    const QString folder = _folder(QStringLiteral("repeats"));
    const QString pdf = _folder(QStringLiteral("repeats.pdf"));
    const TarnwickProgram::Result result = _extract(_lossless,
        { QStringLiteral("--folder"), folder, QStringLiteral("--ignore"), _ignore_text,
            QStringLiteral("--skip-repeats"), QStringLiteral("--pdf"), pdf });
    QCOMPARE(result.exit_code, 0);
    QList<Slide> expected = _expected;
    expected.removeAt(4);
    const QStringList saved = lines(result.out);
    _verify_slides(saved, expected, folder);
    QCOMPARE(lines(result.err),
        (QStringList { QStringLiteral("Skipped repeat of %1/talk_00-00-02.png at 00:00:09").arg(folder),
            QStringLiteral("Wrote %1 pages to %2").arg(expected.size()).arg(pdf) }));
    QString error;
    const QList<QImage> pages = PdfPages::render(pdf, &error);
    QVERIFY2(pages.size() == saved.size(), qPrintable(error));
    for (int page = 0; page < pages.size(); ++page)
        QCOMPARE(PdfPages::differing_share(pages[page], QImage(saved[page]), 0), 0.0);
}

void TestExtractCommand::the_camera_counts_unless_ignored()
{
    // Never still, the camera holds every slide back until the longest wait
    // runs out: most are never saved.
    const QString folder = _folder(QStringLiteral("camera"));
    const TarnwickProgram::Result result = _extract(_mp4, { QStringLiteral("--folder"), folder });
    QCOMPARE(result.exit_code, 0);
    QVERIFY2(lines(result.out).size() < _expected.size() - 2, result.out.constData());
}

void TestExtractCommand::what_keeps_moving_is_ignored_data()
{
    QTest::addColumn<QString>("recording");
    QTest::addColumn<bool>("skip_repeats");

    QTest::newRow("MP4, H.264") << _mp4 << false;
    // Lossless, so that the page met again is found, the camera left out.
    QTest::newRow("lossless, skipping repeats") << _lossless << true;
}

void TestExtractCommand::what_keeps_moving_is_ignored()
{
    QFETCH(QString, recording);
    QFETCH(bool, skip_repeats);

    // The camera moves from the first frame, and the title is shown for
    // only 2.2 s, less than it takes to see that the camera keeps moving:
    // the title is saved all the same, once, and named from the start.
    const QString folder = _folder(QFileInfo(recording).suffix() + QStringLiteral("_moving"));
    QStringList options { QStringLiteral("--folder"), folder, QStringLiteral("--ignore-moving") };
    if (skip_repeats)
        options.append(QStringLiteral("--skip-repeats"));
    const TarnwickProgram::Result result = _extract(recording, options);
    QCOMPARE(result.exit_code, 0);
    QList<Slide> expected = _expected;
    QStringList skipped;
    if (skip_repeats) {
        expected.removeAt(4);
        skipped.append(QStringLiteral("Skipped repeat of %1/talk_00-00-02.png at 00:00:09").arg(folder));
    }
    QCOMPARE(lines(result.err), skipped);
    // Each slide once, and nothing saved for the camera alone.
    _verify_slides(lines(result.out), expected, folder);
}

void TestExtractCommand::a_truncated_file_gives_what_was_decodable()
{
    QFile whole(_mp4);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    const QString cut = _home->filePath(QStringLiteral("cut/talk.mp4"));
    QVERIFY(QDir().mkpath(QFileInfo(cut).path()));
    QFile part(cut);
    QVERIFY(part.open(QIODevice::WriteOnly));
    part.write(bytes.left(bytes.size() / 2));
    part.close();

    const QString folder = _folder(QStringLiteral("cut_slides"));
    const TarnwickProgram::Result result
        = _extract(cut, { QStringLiteral("--folder"), folder, QStringLiteral("--ignore"), _ignore_text });
    QCOMPARE(result.exit_code, 0);
    const QStringList err = lines(result.err);
    QCOMPARE(err.size(), 1);
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("^Decoding stopped at 00:00:(\\d\\d) of 00:00:13: .+$")).match(err.first());
    QVERIFY2(match.hasMatch(), qPrintable(err.first()));
    const int stopped = match.captured(1).toInt();
    QVERIFY(stopped > 0 && stopped < 13);
    // The slides before the cut; the last picture is whatever was on the
    // screen there, as at an interruption.
    QStringList paths = lines(result.out);
    QVERIFY(!paths.isEmpty());
    paths.removeLast();
    _verify_slides(paths, _expected.mid(0, paths.size()), folder, 1);
}

void TestExtractCommand::interrupting_saves_the_slide_waiting_to_be_still()
{
    // The recording comes through a pipe, its first part up to where the
    // built slide waits to be still, so that the program is interrupted
    // in the middle of it.
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
        { "-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time,pos", "-of", "csv=p=0", _lossless });
    QVERIFY(probe.waitForFinished(30000));
    qint64 cut = -1;
    for (const QString& line : lines(probe.readAllStandardOutput())) {
        const QStringList fields = line.split(QLatin1Char(','));
        if (fields.size() == 2 && fields.at(0).toDouble() >= 2.8) {
            cut = fields.at(1).toLongLong();
            break;
        }
    }
    QVERIFY(cut > 0);
    QFile whole(_lossless);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    const QString pipe = _home->filePath(QStringLiteral("interrupted/talk.mkv"));
    QVERIFY(QDir().mkpath(QFileInfo(pipe).path()));
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    const QString folder = _folder(QStringLiteral("interrupted_slides"));
    QProcess program;
    program.setProcessEnvironment(_environment);
    program.start(TarnwickProgram::path(),
        { QStringLiteral("extract"), pipe, QStringLiteral("--folder"), folder, QStringLiteral("--ignore"),
            _ignore_text });
    QVERIFY(program.waitForStarted());
    QFile writer(pipe);
    QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QCOMPARE(writer.write(bytes.left(cut)), cut);
    // The first slide is saved once the program reads the frames: it has
    // taken the signals over by then.
    QVERIFY(QTest::qWaitFor([&program] { return program.canReadLine(); }, 20000));
    QTest::qWait(300);
    ::kill(pid_t(program.processId()), SIGINT);
    QTest::qWait(300);
    writer.write(bytes.mid(cut));
    writer.close();
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.readAllStandardError(), QByteArray());
    _verify_slides(lines(program.readAllStandardOutput()), _expected.mid(0, 2), folder);
}

void TestExtractCommand::failures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");

    QTest::newRow("no such file") << QStringList { "extract", "missing.mp4" } << 1
                                  << "^Cannot read missing.mp4: No such file or directory$";
    QTest::newRow("not a video") << QStringList { "extract", "settings.txt" } << 1 << "^Cannot read settings.txt: .+$";
    QTest::newRow("area past the picture") << QStringList { "extract", "talk.mp4", "--area", "0,0,321,10" } << 1
                                           << "^The area 0,0,321,10 reaches past the recording's 320x240 picture$";
    QTest::newRow("folder that is a file") << QStringList { "extract", "talk.mp4", "--folder", "settings.txt" } << 1
                                           << "^Cannot make the folder settings.txt$";
    QTest::newRow("no recording") << QStringList { "extract" } << 2 << "^tarnwick: extract needs the recording to read";
    QTest::newRow("area not an area") << QStringList { "extract", "talk.mp4", "--area", "0,0,10" } << 2
                                      << "^tarnwick: 0,0,10 is not an area x1,y1,x2,y2: ";
    QTest::newRow("no wait") << QStringList { "extract", "talk.mp4", "--wait", "0" } << 2
                             << "^tarnwick: --wait takes a number of seconds more than 0, not 0 ";
    QTest::newRow("an option of watch") << QStringList { "extract", "talk.mp4", "--min-interval", "2" } << 2
                                        << "^tarnwick: --min-interval cannot be used with the extract command ";
}

void TestExtractCommand::failures()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, line);

    QFile text(_home->filePath(QStringLiteral("settings.txt")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("{\"not\": \"a video\"}\n");
    text.close();
    QProcess program;
    program.setProcessEnvironment(_environment);
    program.setWorkingDirectory(_home->path());
    program.start(TarnwickProgram::path(), arguments);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
    const QStringList err = lines(program.readAllStandardError());
    QCOMPARE(err.size(), 1);
    QVERIFY2(QRegularExpression(line).match(err.first()).hasMatch(), qPrintable(err.first()));
    QCOMPARE(QDir(_home->filePath(QStringLiteral("data"))).exists(), false);
}

QTEST_GUILESS_MAIN(TestExtractCommand)
#include "test_extract_command.moc"
