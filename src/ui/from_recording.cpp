#include "ui/from_recording.h"

#include "core/capture_request.h"
#include "core/slide_extraction.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>
#include <QPushButton>

#include <algorithm>
#include <utility>

namespace {

const QString window_title = QStringLiteral("From Recording");

QString pictures_text(int count)
{
    return count == 1 ? QStringLiteral("1 picture") : QStringLiteral("%1 pictures").arg(count);
}

// The figures `tarnwick extract` shows on a terminal, and the pictures so far.
QString progress_text(const QString& name, double position, std::optional<double> duration, double speed, int saved)
{
    return QStringLiteral("Reading %1\n%2\n%3 saved")
        .arg(name, SlideExtraction::progress_text(position, duration, speed), pictures_text(saved));
}

} // namespace

FromRecording::FromRecording(QWidget& window, std::function<CaptureRequest()> profile, PdfExport export_pdf)
    : _window(window)
    , _profile(std::move(profile))
    , _export_pdf(std::move(export_pdf))
    , _recording_provider(ask_recording)
{
    connect(&_extractor, &RecordingExtractor::running_changed, this, &FromRecording::running_changed);
    connect(&_extractor, &RecordingExtractor::progressed, this, &FromRecording::_show_progress);
    connect(&_extractor, &RecordingExtractor::finished, this,
        [this](const QStringList& saved, const QString& remark, bool) {
            _close_progress();
            if (!_quiet)
                _show_end(saved, remark);
        });
    connect(&_extractor, &RecordingExtractor::failed, this, [this](const QString& line, const QStringList&) {
        _close_progress();
        if (!_quiet)
            _show_failure(line);
    });
}

std::optional<QString> FromRecording::ask_recording(QWidget* parent)
{
    const QString path = QFileDialog::getOpenFileName(parent, window_title, QString(),
        QStringLiteral("Recordings (*.mp4 *.mkv *.webm *.mov *.avi *.m4v);;All files (*)"));
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

void FromRecording::connect_button(QAbstractButton* button)
{
    connect(button, &QAbstractButton::clicked, this, &FromRecording::ask_and_start);
    connect(this, &FromRecording::running_changed, button, [button](bool running) { button->setEnabled(!running); });
    button->setEnabled(!running());
}

void FromRecording::ask_and_start()
{
    if (running())
        return;
    const std::optional<QString> recording = _recording_provider(&_window);
    if (recording && !recording->isEmpty())
        _start(*recording);
}

void FromRecording::abandon()
{
    if (!running())
        return;
    _quiet = true;
    _extractor.cancel();
    _close_progress();
}

void FromRecording::_start(const QString& recording)
{
    // The form as it is now, as Start reads it; the folder is the one the
    // end box names and proposes the PDF in.
    const CaptureRequest profile = _profile();
    _recording = recording;
    _folder = profile.save_path;
    _quiet = false;
    if (!_extractor.start(recording, profile))
        return;
    auto* dialog = new QProgressDialog(&_window);
    dialog->setObjectName(QStringLiteral("recording_progress_dialog"));
    dialog->setWindowTitle(window_title);
    dialog->setLabelText(QStringLiteral("Reading %1").arg(QFileInfo(recording).fileName()));
    // Shown and closed here, not by its own timers and values.
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    dialog->setMinimumDuration(0);
    dialog->setRange(0, 100);
    // Its Cancel hides it; the end box follows once the waiting picture is saved.
    connect(dialog, &QProgressDialog::canceled, &_extractor, &RecordingExtractor::cancel);
    dialog->show();
    _progress = dialog;
}

void FromRecording::_show_progress(double position, std::optional<double> duration, double speed, int saved)
{
    // A cancelled dialog would show itself again at its next value.
    if (!_progress || _progress->wasCanceled())
        return;
    if (duration && *duration > 0.0) {
        _progress->setRange(0, 100);
        _progress->setValue(int(std::clamp(position / *duration * 100.0, 0.0, 100.0)));
    } else {
        // A busy indicator: the file does not say how long it is.
        _progress->setRange(0, 0);
    }
    _progress->setLabelText(progress_text(QFileInfo(_recording).fileName(), position, duration, speed, saved));
}

void FromRecording::_close_progress()
{
    if (!_progress)
        return;
    // Closing it would tell its canceled signal.
    _progress->hide();
    _progress->deleteLater();
    _progress.clear();
}

void FromRecording::_show_end(const QStringList& saved, const QString& remark)
{
    const QString name = QFileInfo(_recording).fileName();
    QString text = saved.isEmpty()
        ? QStringLiteral("No slide was found in %1.").arg(name)
        : QStringLiteral("Saved %1 from %2 into %3.")
              .arg(pictures_text(int(saved.size())), name, QDir::toNativeSeparators(QDir(_folder).absolutePath()));
    if (!remark.isEmpty())
        text += QStringLiteral("\n\n") + remark;
    QMessageBox* box = _box(QMessageBox::Information, window_title, text);
    if (!saved.isEmpty()) {
        QPushButton* pdf = box->addButton(QStringLiteral("Export PDF\u2026"), QMessageBox::ActionRole);
        box->setDefaultButton(QMessageBox::Ok);
        // Once the box is gone, so that the path is asked over the window.
        connect(box, &QDialog::finished, this, [this, box, pdf, saved, folder = _folder] {
            if (box->clickedButton() == pdf)
                _export_pdf(saved, folder);
        });
    }
    box->open();
}

void FromRecording::_show_failure(const QString& line)
{
    _box(QMessageBox::Critical, QStringLiteral("Error"), line)->open();
}

QMessageBox* FromRecording::_box(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, &_window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}
