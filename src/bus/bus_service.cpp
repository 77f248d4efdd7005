/*
 * Answers calls on the session bus by driving the application's controllers and the profile view,
 * and sends their changes back out as signals. A method that acts checks state, names or areas
 * where it needs to, then hands over to a controller; a refusal goes back as an error reply, with
 * the controller's own message where a Taker caught one. PDF export answers late: ExportPdf keeps
 * the call and its connection, and the exporter's finished or failed signal, connected in the
 * constructor, sends the reply.
 */
#include "bus/bus_service.h"

#include "core/application_core.h"
#include "core/area_check.h"
#include "core/capture_request.h"
#include "core/intermittent_request.h"
#include "core/profile_view.h"
#include "utils/profile_form.h"
#include "utils/settings_manager.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDir>

#include <algorithm>

// Keeps references to core and view, so both must outlive this object. Each connection has this
// object as its receiver or context, so Qt drops them all when it is destroyed.
BusService::BusService(ApplicationCore& core, ProfileView& view, QObject* parent)
    : QObject(parent)
    , _core(core)
    , _view(view)
{
    CaptureController& capture = _core.capture();
    connect(&capture, &CaptureController::screenshot_taken, this, &BusService::ScreenshotTaken);
    connect(&capture, &CaptureController::state_changed, this,
        [this](CaptureState state) { Q_EMIT StateChanged(state_name(state)); });
    PageExporter& exporter = _core.exporter();
    connect(&exporter, &PageExporter::finished, this,
        [this](const PageExport::Options& options, const PageExport::Result& result) {
            // An export that no bus caller waits for also ends here, with nothing stored to
            // answer.
            if (!_export_call)
                return;
            // A cancelled export arrives through finished too, and must be told apart or the
            // caller would get the path of a file never written. The good reply lists the path,
            // then the remark: the order of ExportPdf's return value and its out parameter.
            if (result.cancelled)
                _answer_export(_export_call->createErrorReply(
                    QDBusError::Failed, QStringLiteral("The export was cancelled: no file was written.")));
            else
                _answer_export(_export_call->createReply({ options.pdf, result.remark }));
        });
    // A failure during ExportPdf's own call to start finds _export_call still empty, so it is
    // answered there and not a second time here.
    connect(&exporter, &PageExporter::failed, this, [this](const QString& reason) {
        if (_export_call)
            _answer_export(_export_call->createErrorReply(
                QDBusError::Failed, QStringLiteral("Failed to export PDF: %1").arg(reason)));
    });
}

bool BusService::export_on(QDBusConnection& bus)
{
    // Only scriptable members are exported, which keeps show_window_requested off the bus.
    return bus.registerObject(object_path, interface_name, this,
        QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals
            | QDBusConnection::ExportScriptableProperties);
}

QString BusService::state_name(CaptureState state)
{
    // No default case, so a compiler that checks enum switches can point out a state added later.
    switch (state) {
    case CaptureState::running:
        return QStringLiteral("running");
    case CaptureState::paused:
        return QStringLiteral("paused");
    case CaptureState::idle:
        break;
    }
    return QStringLiteral("idle");
}

QString BusService::state() const
{
    return state_name(_core.capture().state());
}

int BusService::captures() const
{
    return _core.capture().captures();
}

QString BusService::profile() const
{
    return _view.selected_profile();
}

bool BusService::intermittent_running() const
{
    return _core.intermittent().is_running();
}

QStringList BusService::profiles() const
{
    QStringList names;
    const SettingsDocument& stored = _core.settings_manager().get_profiles();
    for (auto it = stored.begin(); it != stored.end(); ++it)
        names.append(QString::fromStdString(it.key()));
    return names;
}

void BusService::_refuse(const QString& message)
{
    // A slot called from inside the program has no caller to reply to. Once an error is sent, Qt
    // ignores the slot's return value, which is why callers can return an empty string after
    // refusing.
    if (calledFromDBus())
        sendErrorReply(QDBusError::Failed, message);
}

std::optional<QString> BusService::_off_screen(const QStringList& areas, const QStringList& names)
{
    // The two lists run in parallel: names must hold an entry for each area, at the same index.
    // The first area past the screen ends the search.
    const AreaCheck check(_core.engine_slot().screens());
    for (qsizetype index = 0; index < areas.size(); ++index) {
        if (check.reaches_past(areas.at(index)))
            return QStringLiteral("The %1 reaches past the screen (%2).").arg(names.at(index), check.screen_size());
    }
    return std::nullopt;
}

void BusService::Start()
{
    CaptureController& capture = _core.capture();
    // A paused run counts as running here: going on with it is Resume's work.
    if (capture.state() != CaptureState::idle)
        return _refuse(QStringLiteral("Capture is already running."));
    const CaptureRequest request = CaptureRequest::from_form(_view.get_current_settings());
    // The window offers to clip an area that reaches past the screen; a
    // caller here cannot be asked, so the area is refused as it stands.
    if (!request.save_path.isEmpty() && !request.screenshot_area.isEmpty() && !request.monitor_area.isEmpty()) {
        if (const std::optional<QString> problem = _off_screen({ request.screenshot_area, request.monitor_area },
                { QStringLiteral("screenshot area"), QStringLiteral("monitor area") }))
            return _refuse(*problem);
    }
    // The Taker has to exist before start_capture runs, to catch the reason given during that
    // call.
    const UserMessages::Taker taker(_core.messages());
    if (!capture.start_capture(request))
        _refuse(taker.message().value_or(QStringLiteral("Capture did not start.")));
}

void BusService::Stop()
{
    _core.capture().stop_capture();
}

void BusService::Pause()
{
    CaptureController& capture = _core.capture();
    // Pause and Resume both end in pause_capture, which switches between the two states. This
    // check is what keeps a Pause sent twice from resuming the run.
    if (capture.state() != CaptureState::running)
        return _refuse(QStringLiteral("Capture is not running."));
    capture.pause_capture();
}

void BusService::Resume()
{
    CaptureController& capture = _core.capture();
    if (capture.state() != CaptureState::paused)
        return _refuse(QStringLiteral("Capture is not paused."));
    capture.pause_capture();
}

bool BusService::_known_profile(const QString& name)
{
    if (_core.settings_manager().get_profiles().contains(name.toStdString()))
        return true;
    // The refusal is sent from here, so callers only have to return.
    _refuse(QStringLiteral("No profile is named %1").arg(name));
    return false;
}

QString BusService::_single_shot(const QString& save_path, const QString& area)
{
    // With the folder or the area empty the screen check is skipped, and single_shot decides what
    // becomes of the request.
    if (!save_path.isEmpty() && !area.isEmpty()) {
        if (const std::optional<QString> problem = _off_screen({ area }, { QStringLiteral("screenshot area") })) {
            _refuse(*problem);
            return QString();
        }
    }
    const UserMessages::Taker taker(_core.messages());
    const std::optional<QString> path = _core.capture().single_shot(save_path, area);
    if (!path) {
        _refuse(taker.message().value_or(QStringLiteral("The screenshot was not taken.")));
        return QString();
    }
    return *path;
}

QString BusService::SingleShot()
{
    const ProfileForm form = _view.get_current_settings();
    return _single_shot(form.save_path, form.screenshot_area);
}

QString BusService::SingleShotFromProfile(const QString& name)
{
    if (!_known_profile(name))
        return QString();
    // Read from the store and not from the view, so unsaved edits in the window have no effect on
    // this shot.
    const ProfileForm form = ProfileForm::from_profile(_core.settings_manager().get_profile(name));
    return _single_shot(form.save_path, form.screenshot_area);
}

void BusService::StartIntermittent()
{
    IntermittentController& intermittent = _core.intermittent();
    if (intermittent.is_running())
        return _refuse(QStringLiteral("Intermittent capture is already running."));
    const ProfileForm form = _view.get_current_settings();
    if (!form.save_path.isEmpty() && !form.screenshot_area.isEmpty()) {
        if (const std::optional<QString> problem
            = _off_screen({ form.screenshot_area }, { QStringLiteral("screenshot area") }))
            return _refuse(*problem);
    }
    IntermittentRequest request;
    request.save_path = form.save_path;
    request.screenshot_area = form.screenshot_area;
    request.interval = form.intermittent_interval;
    request.duration = form.intermittent_duration;
    // Clamped as a 64-bit number before it is narrowed: 5000000000 becomes 100, where narrowing
    // first would give an unrelated int. 0 becomes 1.
    request.sensitivity = int(std::clamp<qint64>(form.sensitivity, 1, 100));
    const UserMessages::Taker taker(_core.messages());
    if (!intermittent.start_intermittent(request))
        _refuse(taker.message().value_or(QStringLiteral("Intermittent capture did not start.")));
}

void BusService::StopIntermittent()
{
    _core.intermittent().stop_intermittent();
}

void BusService::LoadProfile(const QString& name)
{
    if (!_known_profile(name))
        return;
    // Selecting another profile in the view loads it through the profile
    // controller, as a choice in the window's list does.
    if (_view.selected_profile() == name)
        _core.profiles().load_profile(name);
    else
        _view.select_profile(name);
}

void BusService::ShowWindow()
{
    Q_EMIT show_window_requested();
}

QString BusService::ExportPdf(const QString& path, bool searchable, QString& remark)
{
    // Cleared first, so that each early return leaves no remark behind.
    remark.clear();
    // The caller's working folder is not this process's.
    if (path.isEmpty() || QDir::isRelativePath(path)) {
        _refuse(QStringLiteral("Please give the PDF's path in full, from /."));
        return QString();
    }
    const QStringList pictures = _core.capture().run_files();
    if (pictures.isEmpty()) {
        _refuse(QStringLiteral("There is no screenshot in this run to export."));
        return QString();
    }
    PageExporter& exporter = _core.exporter();
    // There is room for one waiting call only; a second export would take the place of the first
    // caller's.
    if (exporter.running()) {
        _refuse(QStringLiteral("Another export is under way."));
        return QString();
    }
    PageExport::Options options;
    // The cleaned path is also the one answered: /a/../b/x.pdf comes back as /b/x.pdf.
    options.pdf = QDir::cleanPath(path);
    options.searchable = searchable;
    options.language = _view.get_current_settings().ocr_language;
    std::optional<QString> refused;
    // Listens only while start runs, to learn why it refused.
    const QMetaObject::Connection listening
        = connect(&exporter, &PageExporter::failed, this, [&refused](const QString& reason) { refused = reason; });
    const bool started = exporter.start(pictures, options);
    // The lambda holds a reference to the local variable refused, so it must be disconnected
    // before this method returns.
    disconnect(listening);
    if (!started) {
        _refuse(QStringLiteral("Failed to export PDF: %1").arg(refused.value_or(QStringLiteral("it did not start"))));
        return QString();
    }
    // The delayed reply stops Qt from answering when this method returns. The message and the
    // connection belong to the current call and are copied for later. They are stored after start
    // has returned, so the exporter has to signal its end after that for the reply to be sent. A
    // caller inside the program gets the path at once, before the export has ended.
    if (calledFromDBus()) {
        setDelayedReply(true);
        _export_call = message();
        _export_bus = connection();
    }
    return options.pdf;
}

void BusService::_answer_export(const QDBusMessage& reply)
{
    // The reply was built from the stored call beforehand, so the call can be dropped before
    // sending. Emptying both members lets a later export find nobody waiting.
    _export_call.reset();
    if (_export_bus)
        _export_bus->send(reply);
    _export_bus.reset();
}
