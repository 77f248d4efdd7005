#include "ui/area_actions.h"

#include "core/application_core.h"
#include "core/area_check.h"
#include "ui/area_highlight.h"
#include "ui/area_selector.h"
#include "ui/ignore_areas_field.h"
#include "ui/main_window_controls.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace {

// Without a compositor the overlay paints a still of the screen; the windows
// that this one covered need a moment to repaint once it is gone, or the
// still would show it.
constexpr int repaint_delay_ms = 200;

constexpr int highlight_ms = 3000;

} // namespace

AreaActions::AreaActions(QWidget& window, ApplicationCore& core, MainWindowControls& ui)
    : _window(window)
    , _core(core)
    , _ui(ui)
{
}

void AreaActions::connect_controls()
{
    connect(_ui.set_screenshot_area_button, &QPushButton::clicked, this,
        [this] { set_area(QStringLiteral("screenshot")); });
    connect(_ui.set_monitor_area_button, &QPushButton::clicked, this, [this] { set_area(QStringLiteral("monitor")); });
    connect(_ui.add_ignore_area_button, &QPushButton::clicked, this, [this] { set_area(QStringLiteral("ignore")); });
    connect(_ui.clear_ignore_areas_button, &QPushButton::clicked, this, &AreaActions::clear_ignore_areas);
    connect(_ui.show_area_button, &QPushButton::clicked, this, &AreaActions::show_area);
    // Typed, drawn or loaded alike; and again when a screen comes or goes.
    for (QLineEdit* field : { _ui.screenshot_area_input, _ui.monitor_area_input })
        connect(field, &QLineEdit::textChanged, this, &AreaActions::_check_area_fields);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, &AreaActions::_check_area_fields);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &AreaActions::_check_area_fields);
}

void AreaActions::set_area(const QString& kind)
{
    AreaSelector::Target target = AreaSelector::Target::screenshot_area;
    if (kind == QLatin1String("monitor"))
        target = AreaSelector::Target::monitor_area;
    else if (kind == QLatin1String("ignore"))
        target = AreaSelector::Target::ignore_area;
    auto* selector = new AreaSelector(_core.compositor_detector(), target, &_window, _core.area_space());
    connect(selector, &AreaSelector::area_selected, this,
        [this, kind](int x1, int y1, int x2, int y2) { _handle_area_selected(kind, x1, y1, x2, y2); });
    connect(selector, &AreaSelector::selection_cancelled, this, &AreaActions::_show_window);
    const bool was_visible = _window.isVisible();
    _window.hide();
    if (was_visible)
        QTimer::singleShot(repaint_delay_ms, selector, &AreaSelector::show_over_screens);
    else
        selector->show_over_screens();
}

void AreaActions::_handle_area_selected(const QString& kind, int x1, int y1, int x2, int y2)
{
    const QString area = QStringLiteral("%1,%2,%3,%4").arg(x1).arg(y1).arg(x2).arg(y2);
    if (kind == QLatin1String("screenshot"))
        _ui.screenshot_area_input->setText(area);
    else if (kind == QLatin1String("ignore"))
        _ui.ignore_areas_input->set_areas(_ui.ignore_areas_input->areas() + QStringList { area });
    else
        _ui.monitor_area_input->setText(area);
    _show_window();
}

void AreaActions::_show_window()
{
    _window.show();
    _window.activateWindow();
}

void AreaActions::show_area()
{
    for (AreaHighlight* old : _window.findChildren<AreaHighlight*>(QString(), Qt::FindDirectChildrenOnly))
        old->close();

    QStringList problems;
    const QList<AreaHighlight::Outline> outlines = AreaHighlight::outlines_of(
        _ui.screenshot_area_input->text(), _ui.monitor_area_input->text(), _ui.ignore_areas_input->areas(), &problems);
    if (!problems.isEmpty()) {
        QMessageBox::warning(&_window, QStringLiteral("Error"), problems.join('\n'));
        return;
    }
    (new AreaHighlight(outlines, _core.area_space(), &_window, &_core.compositor_detector()))->show_for(highlight_ms);
}

void AreaActions::clear_ignore_areas()
{
    _ui.ignore_areas_input->set_areas({});
}

bool AreaActions::capture_areas_on_screen()
{
    return _ui.save_path_input->text().isEmpty() || _ui.screenshot_area_input->text().isEmpty()
        || _ui.monitor_area_input->text().isEmpty()
        || _areas_on_screen({ { _ui.screenshot_area_input, QStringLiteral("screenshot area") },
            { _ui.monitor_area_input, QStringLiteral("monitor area") } });
}

bool AreaActions::screenshot_area_on_screen()
{
    return _ui.save_path_input->text().isEmpty() || _ui.screenshot_area_input->text().isEmpty()
        || _areas_on_screen({ { _ui.screenshot_area_input, QStringLiteral("screenshot area") } });
}

bool AreaActions::_areas_on_screen(const std::vector<std::pair<QLineEdit*, QString>>& areas)
{
    const AreaCheck check(_core.engine_slot().screens());
    for (const auto& [field, name] : areas) {
        if (!check.reaches_past(field->text()))
            continue;
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Error"),
            QStringLiteral("The %1 reaches past the screen (%2).").arg(name, check.screen_size()),
            QMessageBox::NoButton, &_window);
        const std::optional<QString> fitted = check.fitted(field->text());
        QPushButton* fit = fitted ? box.addButton(QStringLiteral("Fit to Screen"), QMessageBox::AcceptRole) : nullptr;
        box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Cancel);
        box.exec();
        if (!fit || box.clickedButton() != fit)
            return false;
        field->setText(*fitted);
    }
    return true;
}

void AreaActions::_check_area_fields()
{
    const AreaCheck check(_core.engine_slot().screens());
    const auto show = [&check](QLineEdit* field, QLabel* sign) {
        const std::optional<QString> problem = field->text().isEmpty() ? std::nullopt : check.problem(field->text());
        sign->setVisible(bool(problem));
        sign->setToolTip(problem.value_or(QString()));
        sign->setAccessibleName(problem.value_or(QString()));
        field->setToolTip(problem.value_or(QString()));
        field->setAccessibleDescription(problem.value_or(QString()));
    };
    show(_ui.screenshot_area_input, _ui.screenshot_area_warning);
    show(_ui.monitor_area_input, _ui.monitor_area_warning);
}
