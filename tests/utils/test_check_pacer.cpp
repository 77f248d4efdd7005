#include "utils/check_pacer.h"

#include <QtTest>

#include <chrono>

using namespace std::chrono_literals;
using Clock = CheckPacer::Clock;

namespace {

// Times as milliseconds after an arbitrary start, so that rows read as a timeline.
const Clock::time_point zero = Clock::time_point() + 1h;

Clock::time_point at(int ms)
{
    return zero + std::chrono::milliseconds(ms);
}

ChangeSource::Changes reported_at(int ms)
{
    return { true, at(ms), at(ms), QRect(0, 0, 1, 1) };
}

int ms_of(Clock::time_point time)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(time - zero).count());
}

// The rules' times, written out so that the rows read on their own.
CheckPacer::Timing timing()
{
    CheckPacer::Timing timing;
    timing.period = 100ms;
    timing.settle = 20ms;
    timing.longest_settle = 100ms;
    timing.verify = 2s;
    timing.report_grace = 250ms;
    return timing;
}

// A pacer whose source reports, with its first check made at 0.
CheckPacer reporting_pacer()
{
    CheckPacer pacer(timing());
    pacer.start();
    pacer.set_reporting(true);
    pacer.checking(at(0));
    return pacer;
}

} // namespace

// The rules for when the loop looks at the screen, on a clock of the test's.
class TestCheckPacer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void the_first_check_is_due_at_once();
    void without_reports_checks_keep_the_pace();
    void with_reports_and_none_come_only_a_rare_check_is_due();
    void a_check_waits_for_the_drawing_to_settle_data();
    void a_check_waits_for_the_drawing_to_settle();
    void a_needed_check_is_due_at_once();
    void a_change_never_reported_makes_the_source_silent();
    void a_late_report_keeps_the_source_data();
    void a_late_report_keeps_the_source();
    void a_silent_source_is_not_listened_to_again();
};

void TestCheckPacer::the_first_check_is_due_at_once()
{
    for (const bool reporting : { false, true }) {
        CheckPacer pacer(timing());
        pacer.start();
        pacer.set_reporting(reporting);
        QCOMPARE(pacer.next_check(), Clock::time_point::min());
    }
    // A new run forgets the checks of the one before.
    CheckPacer pacer = reporting_pacer();
    pacer.start();
    QCOMPARE(pacer.next_check(), Clock::time_point::min());
}

void TestCheckPacer::without_reports_checks_keep_the_pace()
{
    CheckPacer pacer(timing());
    pacer.start();
    pacer.checking(at(0));
    QCOMPARE(ms_of(pacer.next_check()), 100);
    // Reports change nothing while the source is not listened to.
    pacer.add(reported_at(10));
    QCOMPARE(ms_of(pacer.next_check()), 100);
    pacer.checking(at(130));
    QCOMPARE(ms_of(pacer.next_check()), 230);
}

void TestCheckPacer::with_reports_and_none_come_only_a_rare_check_is_due()
{
    CheckPacer pacer = reporting_pacer();
    QCOMPARE(ms_of(pacer.next_check()), 2000);
    pacer.add({});
    QCOMPARE(ms_of(pacer.next_check()), 2000);
    pacer.checking(at(2000));
    pacer.compared(false);
    QCOMPARE(ms_of(pacer.next_check()), 4000);
    QVERIFY(pacer.reporting());
}

void TestCheckPacer::a_check_waits_for_the_drawing_to_settle_data()
{
    QTest::addColumn<QList<int>>("reports");
    QTest::addColumn<int>("due");
    QTest::newRow("one change after a quiet spell: 20 ms after it") << QList<int> { 500 } << 520;
    QTest::newRow("a picture drawn in two steps: 20 ms after the second") << QList<int> { 500, 510 } << 530;
    QTest::newRow("drawing that goes on: 100 ms after its start")
        << QList<int> { 500, 515, 530, 545, 560, 575, 590 } << 600;
    QTest::newRow("right after a check: not within 100 ms of it") << QList<int> { 30 } << 100;
    QTest::newRow("drawing from right after a check: 100 ms after its start")
        << QList<int> { 10, 25, 40, 55, 70, 85, 100 } << 110;
}

void TestCheckPacer::a_check_waits_for_the_drawing_to_settle()
{
    QFETCH(QList<int>, reports);
    QFETCH(int, due);
    CheckPacer pacer = reporting_pacer();
    // Taken one at a time, as the loop wakes for them, or all at once: the same.
    CheckPacer at_once = reporting_pacer();
    ChangeSource::Changes all;
    for (const int report : reports) {
        pacer.add(reported_at(report));
        all.merge(reported_at(report));
    }
    at_once.add(all);
    QCOMPARE(ms_of(pacer.next_check()), due);
    QCOMPARE(ms_of(at_once.next_check()), due);

    // The check takes them: the next one waits for new reports.
    pacer.checking(at(due));
    pacer.compared(true);
    QCOMPARE(ms_of(pacer.next_check()), due + 2000);
}

void TestCheckPacer::a_needed_check_is_due_at_once()
{
    CheckPacer pacer = reporting_pacer();
    pacer.need_check();
    QCOMPARE(pacer.next_check(), Clock::time_point::min());
    pacer.checking(at(40));
    QCOMPARE(ms_of(pacer.next_check()), 2040);
}

void TestCheckPacer::a_change_never_reported_makes_the_source_silent()
{
    CheckPacer pacer = reporting_pacer();
    pacer.compared(false);
    pacer.checking(at(2000));
    // The pixels changed, and nothing had said so.
    pacer.compared(true);
    QVERIFY(pacer.reporting());
    // Meanwhile the screen is looked at on the pace.
    QCOMPARE(ms_of(pacer.next_check()), 2100);
    pacer.checking(at(2100));
    pacer.compared(false);
    pacer.checking(at(2200));
    pacer.compared(true);
    QVERIFY(pacer.reporting());
    QVERIFY(!pacer.silent());
    pacer.checking(at(2300));
    QVERIFY(pacer.silent());
    QVERIFY(!pacer.reporting());
    QCOMPARE(ms_of(pacer.next_check()), 2400);
    // Reports no longer count.
    pacer.add(reported_at(2310));
    QCOMPARE(ms_of(pacer.next_check()), 2400);
}

void TestCheckPacer::a_late_report_keeps_the_source_data()
{
    QTest::addColumn<int>("report");
    QTest::newRow("right after the check") << 2005;
    QTest::newRow("just within the grace") << 2240;
}

void TestCheckPacer::a_late_report_keeps_the_source()
{
    QFETCH(int, report);
    CheckPacer pacer = reporting_pacer();
    pacer.checking(at(2000));
    pacer.compared(true);
    for (int check = 2100; check < report; check += 100) {
        pacer.checking(at(check));
        pacer.compared(false);
    }
    pacer.add(reported_at(report));
    pacer.checking(at(report + 100));
    pacer.compared(true);
    pacer.checking(at(report + 400));
    QVERIFY(!pacer.silent());
    QVERIFY(pacer.reporting());
    QCOMPARE(ms_of(pacer.next_check()), report + 2400);
}

void TestCheckPacer::a_silent_source_is_not_listened_to_again()
{
    CheckPacer pacer = reporting_pacer();
    pacer.checking(at(2000));
    pacer.compared(true);
    pacer.checking(at(2300));
    QVERIFY(pacer.silent());
    pacer.start();
    pacer.set_reporting(true);
    QVERIFY(!pacer.reporting());
    pacer.checking(at(5000));
    QCOMPARE(ms_of(pacer.next_check()), 5100);
}

QTEST_GUILESS_MAIN(TestCheckPacer)
#include "test_check_pacer.moc"
