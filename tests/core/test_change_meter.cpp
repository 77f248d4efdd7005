#include "core/change_meter.h"

#include <QSignalSpy>
#include <QtTest>

#include <thread>

// The change figures a loop hands over: only the newest is shown, a few times
// a second at most, with the largest of the last seconds beside it.
class TestChangeMeter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void only_the_newest_of_a_burst_is_shown()
    {
        ChangeMeter meter;
        QSignalSpy measured(&meter, &ChangeMeter::measured);
        const auto report = meter.reporter();
        // From another thread, as the loop reports, faster than shown.
        std::thread loop([&] {
            for (int i = 1; i <= 50; ++i)
                report(double(i));
        });
        loop.join();
        QTRY_VERIFY(!measured.isEmpty());
        QTest::qWait(3 * ChangeMeter::min_update_ms);
        QVERIFY2(measured.size() <= 2, qPrintable(QString::number(measured.size())));
        QCOMPARE(measured.last().at(0).toDouble(), 50.0);
    }

    void the_peak_holds_the_largest_recent_change()
    {
        ChangeMeter meter;
        QSignalSpy measured(&meter, &ChangeMeter::measured);
        const auto report = meter.reporter();
        for (double percent : { 10.0, 26.0, 3.0 }) {
            report(percent);
            QTRY_COMPARE(measured.isEmpty() ? -1.0 : measured.last().at(0).toDouble(), percent);
        }
        QCOMPARE(measured.last().at(1).toDouble(), 26.0);
    }

    // After a stop nothing still on its way may fill the meter again, and the
    // next run's peak starts afresh.
    void clearing_drops_what_is_on_its_way()
    {
        ChangeMeter meter;
        QSignalSpy measured(&meter, &ChangeMeter::measured);
        QSignalSpy cleared(&meter, &ChangeMeter::cleared);
        const auto old_report = meter.reporter();
        old_report(90.0);
        meter.clear();
        old_report(80.0);
        QTest::qWait(3 * ChangeMeter::min_update_ms);
        QCOMPARE(measured.size(), 0);
        QCOMPARE(cleared.size(), 1);

        const auto report = meter.reporter();
        report(5.0);
        QTRY_COMPARE(measured.size(), 1);
        QCOMPARE(measured.last().at(1).toDouble(), 5.0);
    }

    // A loop may outlive the meter it reports to.
    void a_reporter_outlives_its_meter()
    {
        std::function<void(double)> report;
        {
            ChangeMeter meter;
            report = meter.reporter();
            report(1.0);
        }
        report(2.0);
        QTest::qWait(50);
    }
};

QTEST_GUILESS_MAIN(TestChangeMeter)
#include "test_change_meter.moc"
