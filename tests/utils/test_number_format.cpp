/*
 * Checks both directions of NumberFormat: display turns a double into text and parse turns text
 * into a double or throws std::invalid_argument. The table slots ending in _data feed the slots of
 * the same name, one run for each row. The last slot repeats a conversion each way under a locale
 * that writes decimals with a comma, since the results must not depend on it.
 */
#include "utils/number_format.h"

#include <QtTest>

#include <stdexcept>

class TestNumberFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void display_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        // A whole number keeps one decimal, so 60 reads "60.0" and not "60".
        QTest::newRow("whole") << 60.0 << "60.0";
        QTest::newRow("one") << 1.0 << "1.0";
        QTest::newRow("half") << 2.5 << "2.5";
        QTest::newRow("tenth") << 0.1 << "0.1";
        QTest::newRow("zero") << 0.0 << "0.0";
        QTest::newRow("negative") << -3.25 << "-3.25";
        // The sum is not the double nearest to 0.3, and 17 digits are needed to tell the two
        // apart; the text must not round that away.
        QTest::newRow("sum that is not a tenth") << 0.1 + 0.2 << "0.30000000000000004";
        QTest::newRow("small") << 0.0001 << "0.0001";
        // The plain form ends between 0.0001 and 0.00001, and at the other end between 1e15 and
        // 1e16. The exponent has at least two digits.
        QTest::newRow("smaller") << 0.00001 << "1e-05";
        QTest::newRow("large") << 1e15 << "1000000000000000.0";
        QTest::newRow("larger") << 1e16 << "1e+16";
        QTest::newRow("large with digits") << 1.5e17 << "1.5e+17";
    }

    void display()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(NumberFormat::display(value), text);
    }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        QTest::newRow("integer") << "1" << 1.0;
        QTest::newRow("decimal") << "2.5" << 2.5;
        QTest::newRow("blanks") << " 3 " << 3.0;
        QTest::newRow("exponent") << "1e1" << 10.0;
        QTest::newRow("plus sign") << "+4" << 4.0;
        QTest::newRow("negative") << "-0.5" << -0.5;
        QTest::newRow("leading point") << ".5" << 0.5;
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(double, value);
        QCOMPARE(NumberFormat::parse(text), value);
    }

    void parse_failure_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("word") << "abc" << "could not convert 'abc' to a number";
        QTest::newRow("empty") << "" << "could not convert '' to a number";
        // C's strtod would take "nan", "inf" and "0x10", so these rows keep parse from being as
        // lenient.
        QTest::newRow("nan") << "nan" << "could not convert 'nan' to a number";
        QTest::newRow("inf") << "inf" << "could not convert 'inf' to a number";
        QTest::newRow("comma decimal") << "2,5" << "could not convert '2,5' to a number";
        QTest::newRow("trailing text") << "5s" << "could not convert '5s' to a number";
        QTest::newRow("double sign") << "+-1" << "could not convert '+-1' to a number";
        QTest::newRow("hex") << "0x10" << "could not convert '0x10' to a number";
        // This is well formed but beyond the largest double, about 1.8e308, so it has a message of
        // its own.
        QTest::newRow("too large") << "1e999" << "'1e999' is out of range";
    }

    void parse_failure()
    {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        try {
            NumberFormat::parse(text);
            QFAIL("accepted");
        } catch (const std::invalid_argument& error) {
            QCOMPARE(QString::fromUtf8(error.what()), reason);
        }
    }

    void parse_ignores_the_locale()
    {
        // Qt and the C library each keep a default locale, and a conversion could consult either,
        // so both are switched.
        QLocale::setDefault(QLocale(QLocale::German));
        std::setlocale(LC_ALL, "de_DE.UTF-8");
        QCOMPARE(NumberFormat::parse("2.5"), 2.5);
        QCOMPARE(NumberFormat::display(2.5), QStringLiteral("2.5"));
        // Both settings hold for the whole process, so they are put back before other code runs.
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
    }
};

QTEST_GUILESS_MAIN(TestNumberFormat)
#include "test_number_format.moc"
