/*
 * Feeds area texts to an AreaCheck built over one or two made-up screens and compares what it says
 * is wrong with a text and what it clips the text to. The rows of problem_data flow one at a time
 * into problem, which asks for the complaint first, then whether the area reaches past the
 * screens, and looks at the clipped text only if it does. A last test builds the check over an
 * empty list of screens. No real display is read, so the results don't depend on the machine.
 */
#include "core/area_check.h"

#include <QtTest>

#include <optional>
#include <vector>

// QTest::addColumn and QFETCH carry values through QVariant, so the optional must be a known
// metatype before the first column uses it.
Q_DECLARE_METATYPE(std::optional<QString>)

// Whether an area lies on the screens, checked as the window checks a field,
// and how "Fit to Screen" clips one that does not.
class TestAreaCheck : public QObject
{
    Q_OBJECT

private:
    // A 1920 x 1080 primary with a 1280 x 1024 screen to its right, tops
    // aligned: the second screen leaves a strip under it that no screen shows.
    static std::vector<QRect> two_screens() { return { QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024) }; }

private Q_SLOTS:
    void problem_data()
    {
        QTest::addColumn<bool>("second_screen");
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("problem");
        QTest::addColumn<std::optional<QString>>("fitted");

        const std::optional<QString> none;
        const std::optional<QString> past_one = QStringLiteral("Reaches past the screen (1920 \u00d7 1080)");
        // The message gives the rectangle around both screens: 1920 + 1280 = 3200 wide, and the
        // taller screen's 1080 high.
        const std::optional<QString> past_two = QStringLiteral("Reaches past the screen (3200 \u00d7 1080)");
        QTest::newRow("on the screen") << false << "990,481,1920,1080" << none << none;
        // Just the edge that sticks out moves: 2133 comes back to 1920, while the bottom at 1000
        // stays.
        QTest::newRow("past the right edge") << false << "990,481,2133,1000" << past_one
                                             << std::optional<QString>("990,481,1920,1000");
        QTest::newRow("past the bottom") << false << "0,500,100,1256" << past_one
                                         << std::optional<QString>("0,500,100,1080");
        QTest::newRow("the first-start area") << false << "990,481,2133,1256" << past_one
                                              << std::optional<QString>("990,481,1920,1080");
        QTest::newRow("negative") << false << "-10,-10,100,100" << past_one << std::optional<QString>("0,0,100,100");
        // Edges at the ends of the int range, where QRect's sums overflow.
        QTest::newRow("from the lowest edges") << false << "-2147483648,-2147483648,-1,-1" << past_one << none;
        // The width is 1073741823 + 1073741824 = 2147483647, the largest int, so the row sits
        // exactly at the limit and must still clip to the whole screen.
        QTest::newRow("as wide as there is") << false << "-1073741824,-1073741824,1073741823,1073741823" << past_one
                                             << std::optional<QString>("0,0,1920,1080");
        QTest::newRow("off every screen") << false << "2000,0,2100,100" << past_one << none;
        QTest::newRow("on the second screen") << true << "2000,100,3000,900" << none << none;
        QTest::newRow("across both screens") << true << "1800,100,2000,900" << none << none;
        // This area lies within the 3200 by 1080 rectangle and still fails, because the screen at
        // that place ends at 1024; the clip cuts the bottom there.
        QTest::newRow("under the second screen") << true << "2000,1000,2100,1080" << past_two
                                                 << std::optional<QString>("2000,1000,2100,1024");
        QTest::newRow("invalid text") << false << "1,2,3"
                                      << std::optional<QString>("Not a valid area: expected 4 values separated by "
                                                                "',', got 3")
                                      << none;
        QTest::newRow("edges swapped") << false << "100,100,50,200"
                                       << std::optional<QString>("Not a valid area: the right and bottom edges must "
                                                                 "lie beyond the left and top edges")
                                       << none;
    }

    void problem()
    {
        QFETCH(bool, second_screen);
        QFETCH(QString, text);
        QFETCH(std::optional<QString>, problem);
        QFETCH(std::optional<QString>, fitted);

        const AreaCheck check(second_screen ? two_screens() : std::vector<QRect> { QRect(0, 0, 1920, 1080) });
        QCOMPARE(check.problem(text), problem);
        // A text that can't be read as an area has a problem too, but must not count as reaching
        // past, or a fit would be offered for it.
        QCOMPARE(check.reaches_past(text), problem && problem->startsWith("Reaches"));
        if (check.reaches_past(text)) {
            QCOMPARE(check.fitted(text), fitted);
            // Clipping has to settle the matter in one go: the clipped text, checked again, has no
            // problem left.
            if (fitted)
                QVERIFY(!check.problem(*fitted));
        }
    }

    // A grabber that cannot tell its screens refuses nothing beforehand.
    void unknown_screens_pass_every_valid_area()
    {
        const AreaCheck check({});
        QCOMPARE(check.problem("990,481,2133,1256"), std::optional<QString>());
        QVERIFY(!check.reaches_past("-5000,-5000,99999,99999"));
        QVERIFY(check.problem("x"));
    }
};

QTEST_GUILESS_MAIN(TestAreaCheck)
#include "test_area_check.moc"
