#pragma once

#include "core/recording_extractor.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class CaptureRequest;
class QAbstractButton;
class QProgressDialog;
class QWidget;

// "From Recording…": the slides of a recorded talk saved into the window's
// folder with the options its form shows, as `tarnwick extract` saves them.
// Asks for the file, shows the reading's progress with a Cancel, and at its
// end a box that offers the pictures as one PDF. The reading runs on a thread
// of its own, and the window stays usable meanwhile.
class FromRecording : public QObject
{
    Q_OBJECT

public:
    // Asks which recording to read; none when the user cancels.
    using RecordingProvider = std::function<std::optional<QString>(QWidget* parent)>;
    // Writes pictures as one PDF, proposing it in folder, as the window's
    // "Export PDF…" does.
    using PdfExport = std::function<void(const QStringList& pictures, const QString& folder)>;

    // The dialogs and boxes stand on window; profile gives the form as it
    // is at each start, and export_pdf writes the pictures' PDF.
    FromRecording(QWidget& window, std::function<CaptureRequest()> profile, PdfExport export_pdf);

    // The toolkit's file dialog, for videos and then any file.
    static std::optional<QString> ask_recording(QWidget* parent);
    // The file dialog unless another is given (as tests do).
    void set_recording_provider(RecordingProvider provider) { _recording_provider = std::move(provider); }

    // Pressing button asks for a recording; it is greyed out while one is read.
    void connect_button(QAbstractButton* button);

    bool running() const { return _extractor.running(); }
    // Asks for a recording and reads it; nothing while one is read.
    void ask_and_start();
    // For the window's close: ends a reading under way, with no box.
    void abandon();

Q_SIGNALS:
    void running_changed(bool running);

private:
    void _start(const QString& recording);
    void _show_progress(double position, std::optional<double> duration, double speed, int saved);
    void _close_progress();
    void _show_end(const QStringList& saved, const QString& remark);
    void _show_failure(const QString& line);
    // A box that deletes itself once answered, to be opened window-modal:
    // no event loop is spun here while a thread reports.
    QMessageBox* _box(QMessageBox::Icon icon, const QString& title, const QString& text);

    QWidget& _window;
    const std::function<CaptureRequest()> _profile;
    const PdfExport _export_pdf;
    RecordingProvider _recording_provider;
    // Of the reading under way, or the last one.
    QString _recording;
    QString _folder;
    // The window closed while it read: its end is told to no one.
    bool _quiet = false;
    QPointer<QProgressDialog> _progress;
    // Last, so that it is the first member gone: its thread stops while the
    // rest still stands.
    RecordingExtractor _extractor;
};
