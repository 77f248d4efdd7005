/*
 * Checks the two Countdown conversions, from seconds to the "Time left" text and from minutes to
 * whole seconds. Each _data slot fills a table, and Qt Test runs the slot of the same name once
 * per row, so a new case needs just a new row. Minutes whose seconds no int can hold must end in
 * an exception.
 */
#include "core/countdown.h"

#include <QtTest>

#include <stdexcept>

class TestCountdown : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void display_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        // 3725 is 1 * 3600 + 2 * 60 + 5, so all three fields differ and a swapped pair would show.
        QTest::newRow("hours, minutes and seconds") << 3725 << "Time left: 01:02:05";
        QTest::newRow("hours past two digits") << 360000 << "Time left: 100:00:00";
        QTest::newRow("one hour") << 3600 << "Time left: 01:00:00";
        QTest::newRow("one minute short") << 59 << "Time left: 00:00:59";
        QTest::newRow("zero") << 0 << "Time left: 00:00:00";
        QTest::newRow("negative shows zero") << -30 << "Time left: 00:00:00";
        QTest::newRow("negative hours show zero") << -3725 << "Time left: 00:00:00";
    }

    void display()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(Countdown::display(seconds), text);
    }

    void seconds_for_minutes_data()
    {
        QTest::addColumn<double>("minutes");
        QTest::addColumn<int>("seconds");
        QTest::newRow("half a minute") << 0.5 << 30;
        QTest::newRow("an hour") << 60.0 << 3600;
        QTest::newRow("under a second truncates to zero") << 0.01 << 0;
        // 0.999 * 60 is 59.94, which rounding would turn into 60.
        QTest::newRow("fraction of a second truncates down") << 0.999 << 59;
        QTest::newRow("negative truncates toward zero") << -0.999 << -59;
        QTest::newRow("zero") << 0.0 << 0;
    }

    void seconds_for_minutes()
    {
        QFETCH(double, minutes);
        QFETCH(int, seconds);
        QCOMPARE(Countdown::seconds_for_minutes(minutes), seconds);
    }

    void seconds_for_minutes_refuses_what_no_countdown_holds_data()
    {
        QTest::addColumn<double>("minutes");
        QTest::newRow("too long") << 1e300;
        QTest::newRow("too long, negative") << -1e300;
        // 35791395 * 60 is 2147483700, 53 more than the largest 32-bit int, 2147483647.
        QTest::newRow("just past the largest count") << 35791395.0;
    }

    void seconds_for_minutes_refuses_what_no_countdown_holds()
    {
        QFETCH(double, minutes);
        try {
            Countdown::seconds_for_minutes(minutes);
            // Reached when the call returned a value; an exception of another type is not caught
            // below and fails the test too.
            QFAIL("no exception");
        } catch (const std::invalid_argument& error) {
            QVERIFY2(QByteArray(error.what()).contains("too long"), error.what());
        }
    }
};

QTEST_GUILESS_MAIN(TestCountdown)
#include "test_countdown.moc"
