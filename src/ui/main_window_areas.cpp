#include "ui/main_window.h"

#include "ui/area_highlight.h"
#include "ui/area_selector.h"
#include "utils/capture_region.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

namespace {

// Without a compositor the overlay paints a still of the screen; the windows
// that this one covered need a moment to repaint once it is gone, or the
// still would show it.
constexpr int repaint_delay_ms = 200;

constexpr int highlight_ms = 3000;

} // namespace

void MainWindow::set_area(const QString& kind)
{
    auto* selector = new AreaSelector(this);
    connect(selector, &AreaSelector::area_selected, this,
        [this, kind](int x1, int y1, int x2, int y2) { _handle_area_selected(kind, x1, y1, x2, y2); });
    connect(selector, &AreaSelector::selection_cancelled, this, &MainWindow::_handle_selection_cancelled);
    const bool was_visible = isVisible();
    hide();
    if (was_visible)
        QTimer::singleShot(repaint_delay_ms, selector, &AreaSelector::show_over_screen);
    else
        selector->show_over_screen();
}

void MainWindow::_handle_area_selected(const QString& kind, int x1, int y1, int x2, int y2)
{
    const QString area = QStringLiteral("%1,%2,%3,%4").arg(x1).arg(y1).arg(x2).arg(y2);
    if (kind == QLatin1String("screenshot"))
        screenshot_area_input->setText(area);
    else
        monitor_area_input->setText(area);
    show();
    activateWindow();
}

void MainWindow::_handle_selection_cancelled()
{
    show();
    activateWindow();
}

void MainWindow::show_area()
{
    for (AreaHighlight* old : findChildren<AreaHighlight*>(QString(), Qt::FindDirectChildrenOnly))
        old->close();

    // Parsed by the engine's own rules, so what is outlined is what a
    // capture would grab.
    const struct
    {
        QString name;
        QString text;
        QColor colour;
        bool dashed;
    } areas[] = {
        { QStringLiteral("Screenshot area"), screenshot_area_input->text(), QColor(0, 120, 215), false },
        { QStringLiteral("Monitor area"), monitor_area_input->text(), QColor(230, 90, 0), true },
    };
    QList<AreaHighlight::Outline> outlines;
    QStringList problems;
    for (const auto& area : areas) {
        QString reason;
        const auto region = CaptureRegion::from_area_text(area.text, nullptr, &reason);
        if (region)
            outlines.append({ area.name, region->to_rect(), area.colour, area.dashed });
        else
            problems.append(QStringLiteral("%1 '%2' is not valid: %3").arg(area.name, area.text, reason));
    }
    if (!problems.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Error"), problems.join('\n'));
        return;
    }
    (new AreaHighlight(outlines, this))->show_for(highlight_ms);
}
