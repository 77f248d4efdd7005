#include "core/application_core.h"
#include "platform/compositor_detector.h"
#include "support/test_platform.h"
#include "ui/area_selector.h"
#include "ui/main_window.h"
#include "utils/settings_manager.h"

#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QtTest>

#include <memory>

namespace {

// A desktop whose compositor the test starts and stops at will.
class SwitchableCompositorDetector : public CompositorDetector
{
public:
    bool compositing = false;
    bool is_compositing() const override { return compositing; }
};

} // namespace

class TestAreaSelector : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<ApplicationCore> _core;
    std::unique_ptr<MainWindow> _window;

    QLineEdit* _field(const QString& kind) const
    {
        return control<QLineEdit>(
            _window.get(), kind == QLatin1String("screenshot") ? "screenshot_area_input" : "monitor_area_input");
    }

    // Opens the overlay the way "Set" does and waits until it is on screen.
    AreaSelector* open_selector(const QString& kind)
    {
        _window->set_area(kind);
        AreaSelector* selector = _window->findChild<AreaSelector*>();
        if (!selector || !QTest::qWaitFor([&] { return selector->isVisible(); })
            || !QTest::qWaitForWindowExposed(selector))
            return nullptr;
        return selector;
    }

    bool window_back()
    {
        return QTest::qWaitFor([&] { return _window->isVisible(); }) && QTest::qWaitForWindowActive(_window.get());
    }

    // A selection's size text drawn the way a user should see it: white, with
    // its baseline starting at the selection's centre, on the plain colour
    // that the selection shows there.
    static QImage text_alone(
        const QImage& like, QRgb background, const QWidget* widget, const QPoint& baseline, const QString& text)
    {
        QImage image(like.size(), like.format());
        // Point sizes turn into the same pixels only at the widget's resolution.
        image.setDotsPerMeterX(qRound(widget->logicalDpiX() / 0.0254));
        image.setDotsPerMeterY(qRound(widget->logicalDpiY() / 0.0254));
        const QFont font = widget->font();
        image.fill(QColor::fromRgba(background));
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(baseline, text);
        return image;
    }

private Q_SLOTS:
    void init()
    {
        _store = std::make_unique<SettingsManager>(_dir.filePath("settings.json"));
        _core = std::make_unique<ApplicationCore>(*_store, TestPlatform::desktop());
        _window = std::make_unique<MainWindow>(*_core);
        QVERIFY(_field("screenshot") && _field("monitor"));
        _field("screenshot")->setText(QStringLiteral("1,2,3,4"));
        _field("monitor")->setText(QStringLiteral("5,6,7,8"));
        _window->move(40, 40);
        _window->show();
        // No window manager hands out the focus under Xvfb.
        _window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
    }

    void cleanup()
    {
        _window.reset();
        _core.reset();
        _store.reset();
    }

    void covers_the_primary_screen()
    {
        QPointer<AreaSelector> selector = open_selector(QStringLiteral("screenshot"));
        QVERIFY(selector);
        const QRect primary = QGuiApplication::primaryScreen()->geometry();
        QCOMPARE(selector->screen_geometry, primary);
        QCOMPARE(selector->geometry(), primary);
        const Qt::WindowFlags flags = selector->windowFlags();
        QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
        QVERIFY(selector->testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(selector->cursor().shape(), Qt::CrossCursor);
        QVERIFY(!_window->isVisible());
        QTest::keyPress(selector->windowHandle(), Qt::Key_Escape);
    }

    // A compositor may come or go while the application runs: what counts
    // is whether one runs when the overlay opens.
    void asks_for_a_compositor_when_it_opens_data()
    {
        QTest::addColumn<bool>("when_made");
        QTest::addColumn<bool>("when_opened");
        QTest::newRow("compositor stopped before opening") << true << false;
        QTest::newRow("compositor started before opening") << false << true;
    }

    void asks_for_a_compositor_when_it_opens()
    {
        QFETCH(bool, when_made);
        QFETCH(bool, when_opened);

        SwitchableCompositorDetector detector;
        detector.compositing = when_made;
        QPointer<AreaSelector> selector = new AreaSelector(detector);
        detector.compositing = when_opened;
        selector->show_over_screen();
        QVERIFY(QTest::qWaitForWindowExposed(selector));
        QCOMPARE(selector->has_frozen_background(), !when_opened);
        QTest::keyPress(selector->windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(!selector);
    }

    void drag_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        // Empty: the selection is cancelled.
        QTest::addColumn<QString>("area");

        QTest::newRow("down and right") << "screenshot" << QPoint(100, 100) << QPoint(300, 250) << "100,100,301,251";
        QTest::newRow("up and left") << "screenshot" << QPoint(300, 250) << QPoint(100, 100) << "100,100,301,251";
        QTest::newRow("into the monitor field")
            << "monitor" << QPoint(100, 100) << QPoint(300, 250) << "100,100,301,251";
        QTest::newRow("single click") << "screenshot" << QPoint(5, 5) << QPoint(5, 5) << "5,5,6,6";
        QTest::newRow("ends one pixel left of its start") << "screenshot" << QPoint(100, 100) << QPoint(99, 150) << "";
        QTest::newRow("ends one pixel above its start") << "monitor" << QPoint(100, 100) << QPoint(150, 99) << "";
        QTest::newRow("ends two pixels left of its start")
            << "monitor" << QPoint(100, 100) << QPoint(98, 150) << "98,100,101,151";
    }

    void drag()
    {
        QFETCH(QString, kind);
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(QString, area);

        QPointer<AreaSelector> selector = open_selector(kind);
        QVERIFY(selector);
        QVERIFY(!_window->isVisible());
        QWindow* overlay = selector->windowHandle();
        QTest::mousePress(overlay, Qt::LeftButton, {}, from);
        QVERIFY(selector->is_selecting);
        QTest::mouseMove(overlay, (from + to) / 2);
        QTest::mouseMove(overlay, to);
        QTest::mouseRelease(overlay, Qt::LeftButton, {}, to);

        QVERIFY(window_back());
        // Discarded after one result.
        QTRY_VERIFY(!selector);
        QLineEdit* target = _field(kind);
        QLineEdit* other = _field(kind == "screenshot" ? "monitor" : "screenshot");
        const QString other_before = kind == "screenshot" ? "5,6,7,8" : "1,2,3,4";
        const QString target_before = kind == "screenshot" ? "1,2,3,4" : "5,6,7,8";
        QCOMPARE(target->text(), area.isEmpty() ? target_before : area);
        QCOMPARE(other->text(), other_before);
    }

    void escape_cancels()
    {
        QPointer<AreaSelector> selector = open_selector(QStringLiteral("monitor"));
        QVERIFY(selector);
        QWindow* overlay = selector->windowHandle();
        QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(overlay, QPoint(200, 200));
        // A key other than Escape does nothing.
        QTest::keyClick(overlay, Qt::Key_A);
        QVERIFY(selector && selector->isVisible());
        // The overlay is gone once the key goes down; no release can reach it.
        QTest::keyPress(overlay, Qt::Key_Escape);

        QVERIFY(window_back());
        QTRY_VERIFY(!selector);
        QCOMPARE(_field("screenshot")->text(), QStringLiteral("1,2,3,4"));
        QCOMPARE(_field("monitor")->text(), QStringLiteral("5,6,7,8"));
    }

    void only_the_left_button_selects()
    {
        QPointer<AreaSelector> selector = open_selector(QStringLiteral("screenshot"));
        QVERIFY(selector);
        QWindow* overlay = selector->windowHandle();
        QTest::mousePress(overlay, Qt::RightButton, {}, QPoint(50, 50));
        QVERIFY(!selector->is_selecting);
        QTest::mouseRelease(overlay, Qt::RightButton, {}, QPoint(80, 80));
        QVERIFY(selector && selector->isVisible());
        QVERIFY(!_window->isVisible());

        QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(50, 50));
        QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(80, 60));
        QVERIFY(window_back());
        QCOMPARE(_field("screenshot")->text(), QStringLiteral("50,50,81,61"));
    }

    void closed_without_a_result_brings_the_window_back()
    {
        QPointer<AreaSelector> selector = open_selector(QStringLiteral("screenshot"));
        QVERIFY(selector);
        selector->close();
        QVERIFY(window_back());
        QCOMPARE(_field("screenshot")->text(), QStringLiteral("1,2,3,4"));
    }

    void size_text_follows_the_pointer()
    {
        QPointer<AreaSelector> selector = open_selector(QStringLiteral("screenshot"));
        QVERIFY(selector);
        QWindow* overlay = selector->windowHandle();
        QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(300, 300));

        const struct
        {
            QPoint pointer;
            QString text;
        } steps[]
            = { { QPoint(500, 450), "201 x 151" }, { QPoint(700, 360), "401 x 61" }, { QPoint(50, 100), "251 x 201" } };
        for (const auto& step : steps) {
            QTest::mouseMove(overlay, step.pointer);
            const QRect selection = selector->get_selection_rect();
            QVERIFY(selection.contains(step.pointer));

            const QImage drawn = selector->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            const QFontMetrics metrics(selector->font());
            const QRect box = metrics.boundingRect(step.text).translated(selection.center()).adjusted(-2, -2, 2, 2);
            QVERIFY(selection.contains(box));

            // Inside the selection the overlay shows the empty desktop, all one
            // colour, so the text must be all that differs from it there.
            const QRgb background = drawn.pixel(box.left() - 3, box.top());
            const QImage expected = text_alone(drawn, background, selector, selection.center(), step.text);
            const QImage wrong = text_alone(drawn, background, selector, selection.center(),
                QStringLiteral("%1 x %2").arg(selection.width() - 1).arg(selection.height()));
            QCOMPARE(drawn.copy(box), expected.copy(box));
            // The comparison tells one text from another.
            QVERIFY(drawn.copy(box) != wrong.copy(box));
        }
        QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(50, 100));
        QVERIFY(window_back());
        QCOMPARE(_field("screenshot")->text(), QStringLiteral("50,100,301,301"));
    }
};

QTEST_MAIN(TestAreaSelector)
#include "test_area_selector.moc"
