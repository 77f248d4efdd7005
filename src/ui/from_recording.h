#pragma once

#include "core/recording_extractor.h"
#include "core/thread_relay.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <thread>

class CaptureRequest;
class QAbstractButton;
class QProgressDialog;
class QWidget;

// "From Recording…": the slides of a recorded talk saved into the window's
// folder with the options its form shows, as `tarnwick extract` saves them.
// Asks for the file, shows the reading's progress with a Cancel, and at its
// end a box that offers the pictures as one PDF. The reading and the PDF run
// on threads of their own, and the window stays usable meanwhile.
class FromRecording : public QObject
{
    Q_OBJECT

public:
    // Asks which recording to read; none when the user cancels.
    using RecordingProvider = std::function<std::optional<QString>(QWidget* parent)>;
    // Asks where a PDF goes, proposing a path; none when the user cancels.
    using SavePathProvider = std::function<std::optional<QString>(QWidget* parent, const QString& proposed)>;

    // The dialogs and boxes stand on window; profile gives the form as it
    // is at each start, and pdf_path asks where the pictures' PDF goes.
    FromRecording(QWidget& window, std::function<CaptureRequest()> profile, SavePathProvider pdf_path);
    // A reading under way stops, its picture waiting to be still saved; a PDF
    // half written would be lost, so it is waited for.
    ~FromRecording() override;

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
    void _export_pdf(const QStringList& pictures, const QString& folder);
    // A box that deletes itself once answered, to be opened window-modal:
    // no event loop is spun here while a thread reports.
    QMessageBox* _box(QMessageBox::Icon icon, const QString& title, const QString& text);

    QWidget& _window;
    const std::function<CaptureRequest()> _profile;
    const SavePathProvider _pdf_path;
    RecordingProvider _recording_provider;
    // Of the reading under way, or the last one.
    QString _recording;
    QString _folder;
    // The window closed while it read: its end is told to no one.
    bool _quiet = false;
    QPointer<QProgressDialog> _progress;
    // The PDF being written; joined when it has told its end, or at the
    // latest when this object goes.
    std::thread _pdf_thread;
    ThreadRelay _pdf_relay { this };
    // Last, so that it is the first member gone: its thread stops while the
    // rest still stands.
    RecordingExtractor _extractor;
};
