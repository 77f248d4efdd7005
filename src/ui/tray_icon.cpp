/*
 * Shows the capture state in the system tray and offers the window's commands in a menu. Menu
 * entries call the window or its recording reader directly. Changes come back through the capture
 * controller's signals to _show_state(), which reads the current state and count afresh and
 * updates icon, tooltip and entries together. The core and the window are held by reference and
 * must outlive this object.
 */
#include "ui/tray_icon.h"

#include "core/application_core.h"
#include "ui/from_recording.h"
#include "ui/main_window.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

namespace {

// The program's icon with a mark in its corner: none when idle, a red dot
// while watching, two bars while paused, so the state shows at tray size.
QIcon state_icon(CaptureState state)
{
    const QIcon base(QStringLiteral(":/icons/tarnwick.svg"));
    if (state == CaptureState::idle)
        return base;
    QPixmap pixmap = base.pixmap(64, 64);
    // The pixmap is null when the icon cannot be rendered. A blank one takes its place so that the
    // mark still shows, cleared first because a new pixmap's contents are undefined.
    if (pixmap.isNull()) {
        pixmap = QPixmap(64, 64);
        pixmap.fill(Qt::transparent);
    }
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Lower right corner: the circle ends at 34 + 28 = 62, and half of the 3 wide pen takes it to
    // 63.5, just inside the 64 pixels.
    const QRectF mark(34, 34, 28, 28);
    painter.setPen(QPen(Qt::white, 3));
    if (state == CaptureState::running) {
        painter.setBrush(QColor(0xd3, 0x2f, 0x2f));
        painter.drawEllipse(mark);
    } else {
        painter.setBrush(QColor(0xf5, 0xa6, 0x23));
        painter.drawEllipse(mark);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        // The bars span x 42 to 46 and 50 to 54, and y 41 to 55, so the pair is centred on the
        // circle's middle at 48, 48.
        painter.drawRect(QRectF(mark.left() + 8, mark.top() + 7, 4, 14));
        painter.drawRect(QRectF(mark.left() + 16, mark.top() + 7, 4, 14));
    }
    // Painting has to end before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

} // namespace

// The menu is held by a unique_ptr because a QMenu takes only a widget as parent, and this is a
// plain QObject.
TrayIcon::TrayIcon(ApplicationCore& core, MainWindow& window, QObject* parent)
    : QObject(parent)
    , _core(core)
    , _window(window)
    , _menu(std::make_unique<QMenu>())
    , _icon(new QSystemTrayIcon(this))
{
    _icon->setObjectName(QStringLiteral("tray_icon"));
    _menu->setObjectName(QStringLiteral("tray_menu"));
    // Start, Stop and Pause are kept as members because _show_state() enables and renames them
    // later; the other entries stay local.
    _start_action = _menu->addAction(QStringLiteral("Start"), &_window, &MainWindow::start_capture);
    _start_action->setObjectName(QStringLiteral("tray_start_action"));
    _stop_action = _menu->addAction(QStringLiteral("Stop"), &_window, &MainWindow::stop_capture);
    _stop_action->setObjectName(QStringLiteral("tray_stop_action"));
    _pause_action = _menu->addAction(QStringLiteral("Pause"), &_window, &MainWindow::pause_capture);
    _pause_action->setObjectName(QStringLiteral("tray_pause_action"));
    QAction* single_shot = _menu->addAction(QStringLiteral("Single Shot"), &_window, &MainWindow::single_shot);
    single_shot->setObjectName(QStringLiteral("tray_single_shot_action"));
    FromRecording& recording = _window.from_recording();
    QAction* from_recording
        = _menu->addAction(QStringLiteral("From Recording\u2026"), &recording, &FromRecording::ask_and_start);
    from_recording->setObjectName(QStringLiteral("tray_from_recording_action"));
    // One recording at a time, as the window's button allows.
    from_recording->setEnabled(!recording.running());
    // The action is also the context object, so the connection ends with it and the captured
    // pointer cannot dangle.
    connect(&recording, &FromRecording::running_changed, from_recording,
        [from_recording](bool running) { from_recording->setEnabled(!running); });
    _menu->addSeparator();
    QAction* show_window = _menu->addAction(QStringLiteral("Show Window"), &_window, &MainWindow::bring_to_front);
    show_window->setObjectName(QStringLiteral("tray_show_window_action"));
    // Quitting is closing the window, which stops what closing stops.
    QAction* quit = _menu->addAction(QStringLiteral("Quit"), &_window, &QWidget::close);
    quit->setObjectName(QStringLiteral("tray_quit_action"));
    // The icon does not take ownership of the menu.
    _icon->setContextMenu(_menu.get());

    // Only a plain click raises the window; other reasons, such as the context menu request, are
    // ignored.
    connect(_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            _window.bring_to_front();
    });
    // The count has its own signal because the tooltip shows it and it can change while the state
    // does not.
    connect(&_core.capture(), &CaptureController::state_changed, this, &TrayIcon::_show_state);
    connect(&_core.capture(), &CaptureController::captures_changed, this, &TrayIcon::_show_state);
    // Signals report only later changes, so the first picture and entry states are set here,
    // before the icon appears.
    _show_state();
    _icon->show();
}

TrayIcon::~TrayIcon()
{
    // The icon holds a pointer to the menu, which goes first otherwise.
    delete _icon;
}

// Running with 1 capture gives "Tarnwick: watching, 1 screenshot"; idle with 0 gives "Tarnwick:
// idle, 0 screenshots".
QString TrayIcon::tooltip(CaptureState state, int captures)
{
    const QString shown = state == CaptureState::running ? QStringLiteral("watching")
        : state == CaptureState::paused                  ? QStringLiteral("paused")
                                                         : QStringLiteral("idle");
    return QStringLiteral("Tarnwick: %1, %2 %3")
        .arg(shown)
        .arg(captures)
        .arg(captures == 1 ? QStringLiteral("screenshot") : QStringLiteral("screenshots"));
}

void TrayIcon::_show_state()
{
    const CaptureState state = _core.capture().state();
    _icon->setIcon(state_icon(state));
    _icon->setToolTip(tooltip(state, _core.capture().captures()));
    // Idle allows only Start; running and paused both allow Stop and Pause but not Start.
    _start_action->setEnabled(state == CaptureState::idle);
    _stop_action->setEnabled(state != CaptureState::idle);
    _pause_action->setEnabled(state != CaptureState::idle);
    // One entry serves both directions, so its text must follow the state.
    _pause_action->setText(state == CaptureState::paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
}
