#include "utils/change_detector.h"
#include "utils/screenshot_saver.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <map>
#include <optional>

namespace {

// 100 x 100 pixels, so that a count of pixels is also a hundredfold share.
Frame grey_frame()
{
    Frame frame;
    frame.width = 100;
    frame.height = 100;
    frame.bytes_per_line = frame.width * 4;
    frame.pixels.assign(std::size_t(frame.bytes_per_line) * std::size_t(frame.height), 100);
    return frame;
}

// The frame after shown with its first count pixels changed by 50.
Frame changed(const Frame& shown, int count)
{
    Frame next = shown;
    for (int i = 0; i < count; ++i) {
        std::uint8_t* pixel = next.pixels.data() + std::size_t(i) * 4;
        pixel[0] = std::uint8_t(pixel[0] == 100 ? 150 : 100);
    }
    return next;
}

// A screen of slides, each of one grey, with a camera in its bottom right
// corner: a dark picture in which a light block moves at every check.
const QSize screen_size(320, 240);
const QRect camera_picture(224, 176, 96, 64);
// A part of the slide where a build is animated: under a third of it.
const QRect animated_part(0, 0, 96, 240);

int slide_grey(int slide)
{
    return 20 + 70 * slide;
}

// What the screen shows at a check: the slide's grey, and that of the
// animated part.
struct Shown
{
    int grey = 0;
    int part = 0;
};

Frame screen_frame(const Shown& shown, std::optional<int> camera_check)
{
    Frame frame;
    frame.width = screen_size.width();
    frame.height = screen_size.height();
    frame.bytes_per_line = frame.width * 4;
    frame.pixels.assign(std::size_t(frame.bytes_per_line) * std::size_t(frame.height), std::uint8_t(shown.grey));
    const auto fill = [&frame](const QRect& rect, int value) {
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            std::memset(
                frame.pixels.data() + std::size_t(y) * std::size_t(frame.bytes_per_line) + std::size_t(rect.left()) * 4,
                value, std::size_t(rect.width()) * 4);
    };
    fill(animated_part, shown.part);
    if (camera_check) {
        fill(camera_picture, 30);
        fill(QRect(248 + *camera_check * 3 % 33, 192 + *camera_check * 2 % 17, 32, 24), 220);
    }
    return frame;
}

// What the screen shows at each check, 0.1 s apart, of a script:
// "s<n>:<seconds>" shows slide n; "f<n>:<seconds>" fades to slide n, a step
// at every check; "v:<seconds>" plays a video over the whole slide;
// "a<n>:<seconds>" animates a build in a part of the slide, which shows
// slide n's grey at its end; "h:<seconds>" holds what is shown.
QList<Shown> script_checks(const QString& script)
{
    QList<Shown> checks;
    Shown shown;
    for (const QString& part : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString what = part.section(QLatin1Char(':'), 0, 0);
        const int count = qRound(part.section(QLatin1Char(':'), 1, 1).toDouble() * 10.0);
        const int target = what.size() > 1 ? slide_grey(what.mid(1).toInt()) : 0;
        const Shown from = shown;
        for (int step = 1; step <= count; ++step) {
            // Odd greys, never a slide's.
            const int noise = 41 + 2 * (step * 53 % 90);
            if (what.startsWith(QLatin1Char('s')))
                shown = { target, target };
            else if (what.startsWith(QLatin1Char('f')))
                shown.grey = shown.part = from.grey + (target - from.grey) * step / count;
            else if (what.startsWith(QLatin1Char('v')))
                shown = { noise, noise };
            else if (what.startsWith(QLatin1Char('a')))
                shown.part = step == count ? target : noise;
            checks.append(shown);
        }
    }
    return checks;
}

// The slide a picture shows, "?" for anything else.
QString slide_of(const Frame& picture)
{
    for (int slide = 1; slide <= 3; ++slide)
        if (picture.pixels.at(0) == slide_grey(slide))
            return QString::number(slide);
    return QStringLiteral("?");
}

char letter_of(ChangeDetector::Action action)
{
    switch (action) {
    case ChangeDetector::Action::none:
        return '-';
    case ChangeDetector::Action::screenshot:
        return 'S';
    case ChangeDetector::Action::pending:
        return 'P';
    case ChangeDetector::Action::keep:
        return 'K';
    case ChangeDetector::Action::screenshot_kept:
        return 'C';
    }
    return '?';
}

} // namespace

class TestChangeDetector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each step is "time:changed pixels"; the first frame of a run has
    // nothing to be compared with. The decisions read '-' for nothing, 'S'
    // for a screenshot now, 'P' for one waiting until the area is still, 'K'
    // for the picture to keep once still a little while, 'C' for that kept
    // picture due now; flushed tells whether the end of the run still owed
    // one.
    void decisions_data()
    {
        QTest::addColumn<double>("sensitivity");
        QTest::addColumn<double>("still_time");
        QTest::addColumn<bool>("first_picture");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("decisions");
        QTest::addColumn<bool>("flushed");

        // Sensitivity 50: the threshold is 50 %, and it must be passed.
        QTest::newRow("half changed is no change") << 0.5 << 0.0 << false << "0:0 0.1:5000" << "--" << false;
        QTest::newRow("one pixel more is") << 0.5 << 0.0 << false << "0:0 0.1:5001" << "-S" << false;
        QTest::newRow("identical at 100") << 1.0 << 0.0 << false << "0:0 0.1:0" << "--" << false;
        QTest::newRow("one pixel at 100") << 1.0 << 0.0 << false << "0:0 0.1:1" << "-S" << false;
        // Consecutive frames are compared, not a fixed baseline.
        QTest::newRow("slow drift is never seen") << 0.5 << 0.0 << false << "0:0 1:3000 2:3000 3:3000" << "----"
                                                  << false;
        QTest::newRow("first picture at once") << 0.5 << 0.0 << true << "0:0 0.1:0" << "S-" << false;
        QTest::newRow("first picture waits until still")
            << 0.5 << 2.0 << true << "0:0 1:0 2:0 3:0" << "PKS-" << false;
        // A change waits for 2 s of stillness; a move starts it over.
        QTest::newRow("still after the change") << 0.5 << 2.0 << false << "0:0 1:6000 2:0 2.9:0 3:0 4:0"
                                                << "-PKPS-" << false;
        QTest::newRow("the transition goes on")
            << 0.5 << 2.0 << false << "0:0 1:6000 2:500 3:0 3.9:0 4:0" << "-PPKPS" << false;
        // A still screen's noise does not start it over.
        QTest::newRow("noise is still") << 0.5 << 2.0 << false << "0:0 1:6000 2:10 3:0" << "-PKS" << false;
        QTest::newRow("just over the noise moves") << 0.5 << 2.0 << false << "0:0 1:6000 2:11 3:0 4:0" << "-PPKS"
                                                   << false;
        // A video in the area never settles: ten still times at most.
        QTest::newRow("never still") << 0.5 << 1.0 << false
                                     << "0:0 1:6000 2:100 4:100 6:100 8:100 10:100 10.9:100 11:100"
                                     << "-PPPPPPPS" << false;
        // A page shown briefly between two transitions: kept once still a
        // little while, and saved when the next transition begins, which
        // waits in turn. A fade is never still, and never kept; nor is
        // anything with a wait that short anyway.
        QTest::newRow("a short page between transitions")
            << 1.0 << 1.0 << false << "0:0 1:6000 1.125:0 1.5:0 1.625:300 1.75:300 2.75:0" << "-PPKCPS" << false;
        // At sensitivity 50 a bullet is no change: the page was not
        // finished, and the wait goes on for the whole page.
        QTest::newRow("a bullet after a still while")
            << 0.5 << 1.0 << false << "0:0 1:6000 1.5:0 1.625:300 2.125:0 2.625:0" << "-PKPKS" << false;
        QTest::newRow("a fade is never kept") << 1.0 << 1.0 << false << "0:0 1:6000 1.25:300 1.5:300 1.75:300 2.75:0"
                                              << "-PPPPS" << false;
        QTest::newRow("a short wait keeps nothing") << 1.0 << 0.25 << false << "0:0 1:6000 1.125:0 1.25:0" << "-PPS"
                                                    << false;
        QTest::newRow("stopped while waiting") << 0.5 << 2.0 << false << "0:0 1:6000 2:0" << "-PK" << true;
        QTest::newRow("stopped after the screenshot") << 0.5 << 2.0 << false << "0:0 1:6000 3:0" << "-PS" << false;
        QTest::newRow("stopped before any change") << 0.5 << 2.0 << true << "" << "" << false;
    }

    void decisions()
    {
        QFETCH(double, sensitivity);
        QFETCH(double, still_time);
        QFETCH(bool, first_picture);
        QFETCH(QString, steps);
        QFETCH(QString, decisions);
        QFETCH(bool, flushed);

        ChangeDetector detector({ sensitivity, still_time, first_picture, nullptr, {}, {} });
        Frame shown = grey_frame();
        QString seen;
        for (const QString& step : steps.split(' ', Qt::SkipEmptyParts)) {
            const double time = step.section(':', 0, 0).toDouble();
            shown = changed(shown, step.section(':', 1, 1).toInt());
            Frame fed = shown;
            const ChangeDetector::Decision decision = detector.feed(fed, ChangeDetector::Time(time));
            seen.append(letter_of(decision.action));
            if (decision.action == ChangeDetector::Action::pending || decision.action == ChangeDetector::Action::keep) {
                QVERIFY(detector.still_due());
                QVERIFY(*detector.still_due() > ChangeDetector::Time(time));
            }
            // A screenshot is of the picture just fed.
            QCOMPARE(detector.latest().pixels, shown.pixels);
        }
        QCOMPARE(seen, decisions);
        QCOMPARE(detector.flush(), flushed);
        QVERIFY(!detector.flush());
        QVERIFY(!detector.pending());
    }

    void measures_the_change()
    {
        ChangeDetector detector({ 0.9, 0.0, false, nullptr, {}, {} });
        Frame shown = grey_frame();
        Frame fed = shown;
        const ChangeDetector::Decision first = detector.feed(fed, ChangeDetector::Time(0));
        QVERIFY(!first.change);
        shown = changed(shown, 1234);
        fed = shown;
        const ChangeDetector::Decision second = detector.feed(fed, ChangeDetector::Time(1));
        QCOMPARE(*second.change, 12.34);
        QCOMPARE(second.threshold, 10.0);
        QVERIFY(second.detected());
        // The fed frame now holds the buffer of the reference it replaced.
        QCOMPARE(fed.pixels, grey_frame().pixels);
    }

    // After a dropped reference the next picture is the reference again,
    // and a screenshot that waits goes on waiting; a picture of another
    // size is never a change.
    void references_dropped_and_mismatched()
    {
        ChangeDetector detector({ 0.5, 2.0, false, nullptr, {}, {} });
        Frame shown = grey_frame();
        Frame fed = shown;
        detector.feed(fed, ChangeDetector::Time(0));
        shown = changed(shown, 6000);
        fed = shown;
        QCOMPARE(detector.feed(fed, ChangeDetector::Time(1)).action, ChangeDetector::Action::pending);
        detector.reset_reference();
        fed = shown;
        const ChangeDetector::Decision again = detector.feed(fed, ChangeDetector::Time(1.5));
        QVERIFY(!again.change);
        QVERIFY(detector.pending());

        Frame other;
        other.width = 50;
        other.height = 100;
        other.bytes_per_line = 200;
        other.pixels.assign(20000, 0);
        const ChangeDetector::Decision mismatched = detector.feed(other, ChangeDetector::Time(2));
        QCOMPARE(*mismatched.change, 0.0);
        QVERIFY(!mismatched.problem.isEmpty());
        QVERIFY(!mismatched.detected());
    }

    // Changes inside an ignored area never count, and the share is of the
    // pixels that still count; ignored areas follow frames of finer pixels.
    void ignored_areas_data()
    {
        QTest::addColumn<QSize>("area_size");
        QTest::addColumn<QRect>("ignored");
        QTest::addColumn<QRect>("changed");
        QTest::addColumn<double>("change");

        const QRect left_half(0, 0, 50, 100);
        QTest::newRow("inside") << QSize(100, 100) << left_half << QRect(10, 10, 30, 80) << 0.0;
        QTest::newRow("outside") << QSize(100, 100) << left_half << QRect(50, 0, 25, 100) << 50.0;
        QTest::newRow("across its edge") << QSize(100, 100) << left_half << QRect(40, 0, 20, 10) << 2.0;
        QTest::newRow("overlapping areas count once")
            << QSize(100, 100) << QRect(0, 0, 60, 100) << QRect(60, 0, 40, 100) << 100.0;
        // The area is 50 x 50 on a desktop scaled twice: 25 of its units
        // are the frame's 50 pixels.
        QTest::newRow("scaled") << QSize(50, 50) << QRect(0, 0, 25, 50) << QRect(50, 0, 50, 50) << 50.0;
        QTest::newRow("past the area") << QSize(100, 100) << QRect(90, 90, 50, 50) << QRect(0, 0, 10, 10) << 1.01;
    }

    void ignored_areas()
    {
        QFETCH(QSize, area_size);
        QFETCH(QRect, ignored);
        QFETCH(QRect, changed);
        QFETCH(double, change);

        ChangeDetector::Settings settings { 0.5, 0.0, false, nullptr, { ignored }, area_size };
        if (QTest::currentDataTag() == QByteArray("overlapping areas count once"))
            settings.ignore_areas.push_back(QRect(20, 0, 20, 100));
        ChangeDetector detector(settings);
        const Frame shown = grey_frame();
        Frame fed = shown;
        detector.feed(fed, ChangeDetector::Time(0));
        Frame next = shown;
        for (int y = changed.top(); y <= changed.bottom(); ++y)
            for (int x = changed.left(); x <= changed.right(); ++x)
                next.pixels[std::size_t(y) * 400 + std::size_t(x) * 4 + 1] = 250;
        const Frame as_fed = next;
        const ChangeDetector::Decision decision = detector.feed(next, ChangeDetector::Time(1));
        QVERIFY(decision.problem.isEmpty());
        // What is saved of a recording is the picture as it came.
        QCOMPARE(detector.latest().pixels, as_fed.pixels);
        QVERIFY2(qAbs(*decision.change - change) < 0.005, qPrintable(QString::number(*decision.change)));
    }

    // The Slides button's settings, with a camera beside the slides. saved
    // lists what was saved, in order, the picture owed at the end of the run
    // included; "r<n>" is a repeat of slide n that was skipped.
    void slides_beside_a_camera_data()
    {
        QTest::addColumn<bool>("camera");
        QTest::addColumn<bool>("ignore_moving");
        QTest::addColumn<bool>("skip_repeats");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("saved");

        const QString talk = QStringLiteral("s1:5 s2:3 f3:1 s3:4");
        QTest::newRow("the camera ignored") << true << true << false << talk << "1 2 3";
        // Never still, the camera holds every slide back until the longest
        // wait runs out.
        QTest::newRow("the camera counted") << true << false << false << talk << "3 3";
        QTest::newRow("a camera alone is saved once") << true << true << false << "s1:12"
                                                      << "1";
        QTest::newRow("counted, a camera alone is saved again") << true << false << false << "s1:12"
                                                                << "1 1";
        // Moving for two seconds is a transition, not a camera, over all of
        // the slide or a part.
        QTest::newRow("a long transition is saved finished") << true << true << false << "s1:5 v:2 s2:4"
                                                             << "1 2";
        QTest::newRow("a long build is saved finished") << true << true << false << "s1:5 a2:2 h:3"
                                                        << "1 2";
        // Moving over most of the area is a video: it counts, and no frame
        // of it is saved as the slide.
        QTest::newRow("a video over the slide counts") << true << true << false << "s1:5 v:5 s2:5"
                                                       << "1 2";
        QTest::newRow("nothing moving, nothing ignored") << false << true << false << "s1:2 s2:3 f3:1 s3:2"
                                                         << "1 2 3";
        // The camera shows other pictures each time: only with it left out
        // is a slide shown again the same.
        QTest::newRow("a slide shown again is a repeat") << true << true << true << "s1:5 s2:3 s1:4"
                                                         << "1 2 r1";
        QTest::newRow("another slide is none") << true << true << true << "s1:5 s2:3 s3:4"
                                               << "1 2 3";
    }

    void slides_beside_a_camera()
    {
        QFETCH(bool, camera);
        QFETCH(bool, ignore_moving);
        QFETCH(bool, skip_repeats);
        QFETCH(QString, script);
        QFETCH(QString, saved);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QList<Shown> checks = script_checks(script);
        // The slides saved and the decisions made.
        const auto run = [&](bool ignoring) {
            ChangeDetector::Settings settings;
            settings.sensitivity = 1.0;
            settings.still_time = 1.0;
            settings.save_first_picture = true;
            if (skip_repeats)
                settings.repeats = std::make_shared<RepeatFilter>();
            settings.ignore_moving = ignoring;
            ChangeDetector detector(settings);
            std::map<QString, QString> slide_at;
            QStringList slides;
            QString decisions;
            const auto save = [&](const Frame& picture) {
                if (!skip_repeats) {
                    slides.append(slide_of(picture));
                    return;
                }
                if (const std::optional<QString> earlier = detector.repeat_of(picture)) {
                    slides.append(QStringLiteral("r") + slide_at[*earlier]);
                    return;
                }
                const QString path = ScreenshotSaver(folder.path()).write(picture, QStringLiteral("picture"));
                detector.saved(picture, path);
                slide_at[path] = slide_of(picture);
                slides.append(slide_of(picture));
            };
            Frame kept;
            for (int check = 0; check < checks.size(); ++check) {
                Frame fed = screen_frame(checks.at(check), camera ? std::optional<int>(check) : std::nullopt);
                const ChangeDetector::Decision decision = detector.feed(fed, ChangeDetector::Time(check / 10.0));
                decisions.append(letter_of(decision.action));
                if (decision.action == ChangeDetector::Action::screenshot)
                    save(detector.latest());
                else if (decision.action == ChangeDetector::Action::keep)
                    kept = detector.latest();
                else if (decision.action == ChangeDetector::Action::screenshot_kept)
                    save(kept);
            }
            if (detector.flush())
                save(detector.latest());
            return std::pair(slides.join(QLatin1Char(' ')), decisions);
        };
        const auto [slides, decisions] = run(ignore_moving);
        QCOMPARE(slides, saved);
        // Where nothing keeps moving, the option changes no decision.
        if (!camera)
            QCOMPARE(run(!ignore_moving).second, decisions);
    }

    void an_area_wholly_ignored_never_changes()
    {
        ChangeDetector detector({ 1.0, 0.0, false, nullptr, { QRect(-10, -10, 200, 200) }, QSize(100, 100) });
        Frame fed = grey_frame();
        detector.feed(fed, ChangeDetector::Time(0));
        fed = changed(grey_frame(), 10000);
        const ChangeDetector::Decision decision = detector.feed(fed, ChangeDetector::Time(1));
        QCOMPARE(decision.action, ChangeDetector::Action::none);
        QVERIFY(!decision.problem.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestChangeDetector)
#include "test_change_detector.moc"
