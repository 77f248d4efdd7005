/*
 * Drives the area selection from the main window as a user would, with simulated mouse and key
 * events on the overlays, and checks what ends up in the two area fields. Each case starts from
 * init, which puts known texts in both fields, and most cases open the overlays through
 * open_selector. A finished or cancelled selection must bring the window back and delete the
 * selector, so the cases hold it in a QPointer and wait for both. The label cases instead compare
 * the overlay's drawing with text rendered by the test.
 */
#include "core/application_core.h"
#include "platform/compositor_detector.h"
#include "support/test_platform.h"
#include "ui/area_selector.h"
#include "ui/main_window.h"
#include "ui/screen_overlay.h"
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
    // Read afresh at each call, so changing it also affects a selector that already holds this
    // detector.
    bool compositing = false;
    bool is_compositing() const override { return compositing; }
};

} // namespace

class TestAreaSelector : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so every init opens the same settings.json.
    QTemporaryDir _dir;
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<ApplicationCore> _core;
    std::unique_ptr<MainWindow> _window;

    QLineEdit* _field(const QString& kind) const
    {
        return control<QLineEdit>(
            _window.get(), kind == QLatin1String("screenshot") ? "screenshot_area_input" : "monitor_area_input");
    }

    // Opens the overlays the way "Set" does and waits until they are on screen.
    AreaSelector* open_selector(const QString& kind)
    {
        // The overlays may not exist yet when this returns, hence the wait for a non-empty list
        // before the wait for each window.
        _window->set_area(kind);
        AreaSelector* selector = _window->findChild<AreaSelector*>();
        if (!selector || !QTest::qWaitFor([&] { return !selector->overlays().isEmpty(); }))
            return nullptr;
        for (ScreenOverlay* overlay : selector->overlays())
            if (!QTest::qWaitForWindowExposed(overlay))
                return nullptr;
        return selector;
    }

    // The overlay of the primary screen, the only one under Xvfb.
    static ScreenOverlay* overlay_of(const AreaSelector* selector)
    {
        // value(0) gives null for an empty list, where indexing would be out of range.
        return selector ? selector->overlays().value(0) : nullptr;
    }

    bool window_back()
    {
        // The selector hides the window, so it must first be visible again before waiting for the
        // focus makes sense.
        return QTest::qWaitFor([&] { return _window->isVisible(); }) && QTest::qWaitForWindowActive(_window.get());
    }

    // A label drawn the way a user should see it: white text centred on the
    // plain backing colour, as large as the label.
    static QImage label_alone(const QSize& size, QRgb backing, const QWidget* widget, const QString& text)
    {
        // The same format as the callers convert their grabs to, so that comparing the two images
        // compares like with like.
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // Point sizes turn into the same pixels only at the widget's resolution.
        image.setDotsPerMeterX(qRound(widget->logicalDpiX() / 0.0254));
        image.setDotsPerMeterY(qRound(widget->logicalDpiY() / 0.0254));
        // Filled with the colour found in the grab, so that only the text can make a difference.
        image.fill(QColor::fromRgba(backing));
        QPainter painter(&image);
        painter.setFont(widget->font());
        painter.setPen(Qt::white);
        painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, text);
        return image;
    }

    // The label's text, compared inside its rounded corners.
    static bool shows_label(const QImage& drawn, const QRect& label, const QWidget* widget, const QString& text)
    {
        // Three pixels in from the left edge, at half height: past the outline of the corners and
        // before the centred text. A sample lighter than grey 60 means there is no dark label
        // here.
        const QRgb backing = drawn.pixel(label.left() + 3, label.center().y());
        if (qGray(backing) > 60)
            return false;
        const QImage expected = label_alone(label.size(), backing, widget, text);
        // inner is relative to the label, and translated() moves it to the grab's coordinates. For
        // a label of 80 x 20 at (100, 50), inner is 72 x 12 at (4, 4), and the grab is read from
        // (104, 54).
        const QRect inner = QRect(QPoint(0, 0), label.size()).adjusted(4, 4, -4, -4);
        return drawn.copy(inner.translated(label.topLeft())) == expected.copy(inner);
    }

private Q_SLOTS:
    void init()
    {
        _store = std::make_unique<SettingsManager>(_dir.filePath("settings.json"));
        _core = std::make_unique<ApplicationCore>(*_store, TestPlatform::desktop());
        _window = std::make_unique<MainWindow>(*_core);
        // Both fields are looked up by object name; a failed lookup ends init here, before the
        // pointers are used.
        QVERIFY(_field("screenshot") && _field("monitor"));
        // The two fields get different texts, so a result written to the wrong field, or a
        // cancelled selection that changes one, shows up in the comparisons.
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
        // The reverse of the order in init: the window was built on the core and the core on the
        // store, so each goes before what it was given.
        _window.reset();
        _core.reset();
        _store.reset();
    }

    void covers_every_screen()
    {
        QPointer<AreaSelector> selector = open_selector(QStringLiteral("screenshot"));
        QVERIFY(selector);
        const QList<QScreen*> screens = QGuiApplication::screens();
        // One overlay a screen, in the order of QGuiApplication::screens(); the loop below relies
        // on equal indexes.
        QCOMPARE(selector->overlays().size(), screens.size());
        for (int i = 0; i < screens.size(); ++i) {
            ScreenOverlay* overlay = selector->overlays()[i];
            QCOMPARE(overlay->geometry(), screens[i]->geometry());
            QCOMPARE(overlay->screen(), screens[i]);
            const Qt::WindowFlags flags = overlay->windowFlags();
            QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
            QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
            // The window type is compared as a whole, because testFlag(Qt::Tool) would also pass
            // for Qt::SplashScreen, whose bits include those of Qt::Tool.
            QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
            QVERIFY(overlay->testAttribute(Qt::WA_TranslucentBackground));
            QCOMPARE(overlay->cursor().shape(), Qt::CrossCursor);
        }
        QVERIFY(!_window->isVisible());
        // Ends the selection, so that the window is back before cleanup destroys it.
        QTest::keyPress(overlay_of(selector)->windowHandle(), Qt::Key_Escape);
        QVERIFY(window_back());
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

        // Declared before the selector is made, since the selector is given this object and asks
        // it again on opening.
        SwitchableCompositorDetector detector;
        detector.compositing = when_made;
        // Has no parent; the wait at the end of the case checks that it deletes itself after
        // Escape.
        QPointer<AreaSelector> selector = new AreaSelector(detector);
        detector.compositing = when_opened;
        selector->show_over_screens();
        QVERIFY(QTest::qWaitForWindowExposed(overlay_of(selector)));
        // A frozen picture of the desktop stands in for transparency only when no compositor runs.
        // In the first row one ran at construction but not at opening, so the background must be
        // frozen.
        QCOMPARE(selector->has_frozen_background(), !when_opened);
        QTest::keyPress(overlay_of(selector)->windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(!selector);
    }

    void drag_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        // Empty: the selection is cancelled.
        QTest::addColumn<QString>("area");

        // The area's right and bottom are exclusive: a drag ending on pixel (300, 250) gives 301
        // and 251. Dragging the other way covers the same pixels and must give the same text.
        QTest::newRow("down and right") << "screenshot" << QPoint(100, 100) << QPoint(300, 250) << "100,100,301,251";
        QTest::newRow("up and left") << "screenshot" << QPoint(300, 250) << QPoint(100, 100) << "100,100,301,251";
        QTest::newRow("into the monitor field")
            << "monitor" << QPoint(100, 100) << QPoint(300, 250) << "100,100,301,251";
        // A press and release on one pixel is a valid area of 1 x 1, not a cancelled one.
        QTest::newRow("single click") << "screenshot" << QPoint(5, 5) << QPoint(5, 5) << "5,5,6,6";
        // Counted as end - start + 1, the width is 99 - 100 + 1 = 0, and such an empty selection
        // cancels. Two pixels left gives -1, which is a real backward drag: it covers 98 to 100,
        // so the right edge is 101.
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
        // Events go to the native window, in its own coordinates. They equal screen coordinates
        // here because the overlay covers a primary screen that starts at (0, 0).
        QWindow* overlay = overlay_of(selector)->windowHandle();
        QTest::mousePress(overlay, Qt::LeftButton, {}, from);
        QVERIFY(selector->is_selecting());
        // A stop halfway, (200, 175) for the first row, which must leave no trace in the result.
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
        // An empty expected area means the field keeps the text init gave it. The other field must
        // be untouched in either case.
        QCOMPARE(target->text(), area.isEmpty() ? target_before : area);
        QCOMPARE(other->text(), other_before);
    }

    void escape_cancels()
    {
        QPointer<AreaSelector> selector = open_selector(QStringLiteral("monitor"));
        QVERIFY(selector);
        QWindow* overlay = overlay_of(selector)->windowHandle();
        // The drag is already under way, so Escape has to discard a selection that has a size, not
        // just an idle overlay.
        QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(overlay, QPoint(200, 200));
        // A key other than Escape does nothing.
        QTest::keyClick(overlay, Qt::Key_A);
        // The pointer is tested first because overlay_of returns null for a deleted selector.
        QVERIFY(selector && overlay_of(selector)->isVisible());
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
        QWindow* overlay = overlay_of(selector)->windowHandle();
        QTest::mousePress(overlay, Qt::RightButton, {}, QPoint(50, 50));
        QVERIFY(!selector->is_selecting());
        // Neither the press nor the release of the right button may finish anything, even at a
        // different position.
        QTest::mouseRelease(overlay, Qt::RightButton, {}, QPoint(80, 80));
        QVERIFY(selector && overlay_of(selector)->isVisible());
        QVERIFY(!_window->isVisible());

        // The ignored button must leave the overlay usable: a left drag on it still works and
        // includes its last pixel, giving 81 and 61.
        QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(50, 50));
        QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(80, 60));
        QVERIFY(window_back());
        QCOMPARE(_field("screenshot")->text(), QStringLiteral("50,50,81,61"));
    }

    void closed_without_a_result_brings_the_window_back()
    {
        QPointer<AreaSelector> selector = open_selector(QStringLiteral("screenshot"));
        QVERIFY(selector);
        // Closing the overlay window itself, with no key or button, has to count as a cancelled
        // selection.
        overlay_of(selector)->close();
        QVERIFY(window_back());
        QTRY_VERIFY(!selector);
        QCOMPARE(_field("screenshot")->text(), QStringLiteral("1,2,3,4"));
    }

    // The size text sits on a dark backing beside the selection, on the
    // screen even where the selection reaches its edges.
    void size_text_follows_the_pointer()
    {
        QPointer<AreaSelector> selector = open_selector(QStringLiteral("screenshot"));
        QVERIFY(selector);
        ScreenOverlay* overlay = overlay_of(selector);
        QTest::mousePress(overlay->windowHandle(), Qt::LeftButton, {}, QPoint(300, 300));
        const QRect screen = overlay->rect();

        // All steps belong to one drag from (300, 300), with both end pixels counted: 500 - 300 +
        // 1 = 201 across, and 300 - 50 + 1 = 251 to the left. At the bottom right the pointer is
        // at width - 1, which leaves width - 300.
        const struct
        {
            QPoint pointer;
            QString text;
        } steps[] = { { QPoint(500, 450), "201 x 151" }, { QPoint(700, 360), "401 x 61" },
            { QPoint(50, 100), "251 x 201" },
            { screen.bottomRight(), QStringLiteral("%1 x %2").arg(screen.width() - 300).arg(screen.height() - 300) },
            // Not (0, 0), which QTest takes for the middle of the window.
            { QPoint(0, 1), "301 x 300" } };
        for (const auto& step : steps) {
            QTest::mouseMove(overlay->windowHandle(), step.pointer);
            const QRect selection = selector->get_selection_rect();
            QVERIFY(selection.contains(step.pointer));
            const QRect label = overlay->size_label_rect();
            QVERIFY2(screen.contains(label), qPrintable(step.text));
            // Beside the selection: at most a label's height away from it.
            QVERIFY(
                selection.adjusted(-label.height(), -label.height(), label.height(), label.height()).intersects(label));
            QVERIFY(overlay->hint_rect().isEmpty());

            // grab() renders the widget itself, so the comparison does not depend on what the
            // display shows.
            const QImage drawn = overlay->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QVERIFY2(shows_label(drawn, label, overlay, step.text), qPrintable(step.text));
            // The comparison tells one text from another.
            QVERIFY(!shows_label(
                drawn, label, overlay, QStringLiteral("%1 x %2").arg(selection.width() - 1).arg(selection.height())));
        }
        // The release's own position sets the final corner: the last move went to (0, 1), yet the
        // area must start at 50,100.
        QTest::mouseRelease(overlay->windowHandle(), Qt::LeftButton, {}, QPoint(50, 100));
        QVERIFY(window_back());
        QCOMPARE(_field("screenshot")->text(), QStringLiteral("50,100,301,301"));
    }

    // Until the drag starts, the screen under the pointer says what to do.
    void hint_until_the_drag_starts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("hint");
        QTest::newRow("screenshot") << "screenshot"
                                    << "Drag to select the screenshot area (Esc to cancel)";
        QTest::newRow("monitor") << "monitor"
                                 << "Drag to select the monitor area (Esc to cancel)";
    }

    void hint_until_the_drag_starts()
    {
        QFETCH(QString, kind);
        QFETCH(QString, hint);
        QPointer<AreaSelector> selector = open_selector(kind);
        QVERIFY(selector);
        ScreenOverlay* overlay = overlay_of(selector);
        QCOMPARE(selector->hint(), hint);
        QCOMPARE(selector->pointer_overlay(), overlay);
        const QRect box = overlay->hint_rect();
        QVERIFY(overlay->rect().contains(box));
        QVERIFY(box.top() < 40);
        // Centres are rounded to whole pixels, so widths of different parity may put them one
        // pixel apart.
        QVERIFY(std::abs(box.center().x() - overlay->rect().center().x()) <= 1);
        // The two labels take turns: the hint shows before the press, the size during the drag.
        QVERIFY(overlay->size_label_rect().isEmpty());
        const QImage drawn = overlay->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QVERIFY(shows_label(drawn, box, overlay, hint));

        QTest::mousePress(overlay->windowHandle(), Qt::LeftButton, {}, QPoint(200, 200));
        // The press alone removes the hint, before the pointer has moved.
        QVERIFY(overlay->hint_rect().isEmpty());
        QTest::keyPress(overlay->windowHandle(), Qt::Key_Escape);
        QVERIFY(window_back());
    }
};

QTEST_MAIN(TestAreaSelector)
#include "test_area_selector.moc"
