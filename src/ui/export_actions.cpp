/*
 * Turns a press of an export button into a run of the core's PageExporter and tells the user how
 * it ended. Both kinds of export meet in one start routine, which checks the pictures, asks for a
 * path, fills the options and starts the exporter; from then on control comes back through the
 * exporter's progressed, finished and failed signals. The kind held in _started marks a run as
 * begun here: it is set before the exporter starts and emptied at each end, and an end that finds
 * it empty shows no box.
 */
#include "ui/export_actions.h"

#include "core/application_core.h"
#include "core/capture_request.h"
#include "utils/pdf_document.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>
#include <QPushButton>

#include <utility>

namespace {

QString title_of(bool pdf)
{
    return pdf ? QStringLiteral("Export PDF") : QStringLiteral("Export Notes");
}

QString pages_text(int done, int total)
{
    return QStringLiteral("%1 of %2 pages done").arg(done).arg(total);
}

// "notes_{date}_{time}.md" in folder, beside the PDF the same export
// would propose.
QString proposed_notes_path(const QString& folder, const QDateTime& now)
{
    // At 14:07:09 the name ends in _140709.md; the zero-padded digits, largest unit first, make
    // the names sort by time.
    return QDir(folder).filePath(QStringLiteral("notes_%1.md").arg(now.toString(QStringLiteral("yyyyMMdd_HHmmss"))));
}

} // namespace

ExportActions::ExportActions(QWidget& window, ApplicationCore& core, std::function<CaptureRequest()> profile,
    SavePathProvider pdf_path, SavePathProvider notes_path)
    : _window(window)
    , _core(core)
    , _profile(std::move(profile))
    , _pdf_path(std::move(pdf_path))
    , _notes_path(std::move(notes_path))
{
    PageExporter& exporter = _core.exporter();
    connect(&exporter, &PageExporter::progressed, this, &ExportActions::_show_progress);
    connect(&exporter, &PageExporter::finished, this,
        [this](const PageExport::Options& options, const PageExport::Result& result) {
            _close_progress();
            // Reads and empties the mark in one step, so that no later end can be taken for this
            // run's; one begun elsewhere finds it empty already.
            if (std::exchange(_started, std::nullopt))
                _show_end(options, result);
        });
    connect(&exporter, &PageExporter::failed, this, [this](const QString& reason) {
        _close_progress();
        // The failure text picks its wording by _started, so here the mark is emptied only after
        // the box is made.
        if (_started)
            _show_failure(reason);
        _started.reset();
    });
}

std::optional<QString> ExportActions::ask_notes_path(QWidget* parent, const QString& proposed)
{
    const QString path
        = QFileDialog::getSaveFileName(parent, title_of(false), proposed, QStringLiteral("Markdown files (*.md)"));
    // The dialog answers a cancel with an empty string.
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

void ExportActions::connect_controls(QPushButton* pdf_button, QCheckBox* searchable, QPushButton* notes_button)
{
    _searchable = searchable;
    connect(pdf_button, &QPushButton::clicked, this, &ExportActions::export_pdf);
    connect(notes_button, &QPushButton::clicked, this, &ExportActions::export_notes);
    for (QPushButton* button : { pdf_button, notes_button }) {
        // The button is the connection's context, so the connection ends with it and the captured
        // pointer is not used after that.
        connect(&_core.exporter(), &PageExporter::running_changed, button,
            [button](bool running) { button->setEnabled(!running); });
        // A run already under way sends no signal for a button connected later, so the present
        // state is read once.
        button->setEnabled(!_core.exporter().running());
    }
    show_language(_profile().ocr_language);
}

void ExportActions::show_language(const QString& language)
{
    // Empty until connect_controls has run, and again once the check box is destroyed.
    if (!_searchable)
        return;
    // Only the tooltip needs a name in place of an empty language; can_read gets the language as
    // the profile holds it.
    const QString shown = language.isEmpty() ? PageExport::default_language() : language;
    const bool installed = PageExporter::can_read(language);
    _searchable->setChecked(installed);
    _searchable->setToolTip(installed
            ? QStringLiteral("The PDF holds the text read in the screenshots (%1), which viewers find").arg(shown)
            : QStringLiteral("The language pack for %1 is not installed: the PDF would hold pictures only").arg(shown));
}

void ExportActions::export_pdf()
{
    _start_with_run(Kind::pdf);
}

void ExportActions::export_notes()
{
    _start_with_run(Kind::notes);
}

void ExportActions::export_pdf_of(const QStringList& pictures, const QString& folder)
{
    _start(Kind::pdf, pictures, folder);
}

void ExportActions::_start_with_run(Kind kind)
{
    _start(kind, _core.capture().run_files(), _profile().save_path);
}

void ExportActions::_start(Kind kind, const QStringList& pictures, const QString& folder)
{
    const bool pdf = kind == Kind::pdf;
    // Both refusals come before the path is asked for, so the user does not choose a file in vain.
    if (pictures.isEmpty()) {
        _tell(QMessageBox::Information, title_of(pdf), QStringLiteral("There is no screenshot in this run to export."));
        return;
    }
    PageExporter& exporter = _core.exporter();
    if (exporter.running()) {
        _tell(QMessageBox::Information, title_of(pdf), QStringLiteral("Another export is under way."));
        return;
    }
    // Read before the path dialog opens, so the language is the one the form held when the export
    // was asked for.
    const CaptureRequest profile = _profile();
    const QDateTime now = QDateTime::currentDateTime();
    std::optional<QString> path = pdf ? _pdf_path(&_window, PdfDocument::proposed_path(folder, now))
                                      : _notes_path(&_window, proposed_notes_path(folder, now));
    // A provider may tell a cancel either way, with no value or with an empty path; both end
    // quietly.
    if (!path || path->isEmpty())
        return;
    // "talk" becomes "talk.pdf" or "talk.md", while a name that has a suffix, such as "talk.txt",
    // is kept as chosen.
    if (QFileInfo(*path).suffix().isEmpty())
        path->append(pdf ? QStringLiteral(".pdf") : QStringLiteral(".md"));

    // Just one of the two paths is filled, and _show_end tells the kind of export by which one it
    // is.
    PageExport::Options options;
    (pdf ? options.pdf : options.notes) = *path;
    options.searchable = pdf && _searchable && _searchable->isChecked();
    options.language = profile.ocr_language;
    // Marked before the start, so that an end reported from within start already finds it; a
    // refused start takes the mark back.
    _started = kind;
    if (!exporter.start(pictures, options)) {
        _started.reset();
        return;
    }

    // Made only once the exporter has taken the job. Progress that comes while _progress is null
    // is dropped.
    auto* dialog = new QProgressDialog(&_window);
    dialog->setObjectName(QStringLiteral("export_progress_dialog"));
    dialog->setWindowTitle(title_of(pdf));
    // Shown and closed here, not by its own timers and values.
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    // By default Qt holds a progress dialog back for some seconds.
    dialog->setMinimumDuration(0);
    dialog->setRange(0, int(pictures.size()));
    dialog->setValue(0);
    dialog->setLabelText(pages_text(0, int(pictures.size())));
    // Cancel only asks the exporter to stop; the dialog itself is freed when the end is reported.
    connect(dialog, &QProgressDialog::canceled, &exporter, &PageExporter::cancel);
    dialog->show();
    _progress = dialog;
}

void ExportActions::_show_progress(int done, int total)
{
    // A cancelled dialog would show itself again at its next value.
    if (!_progress || _progress->wasCanceled())
        return;
    // Screenshots gone since the start leave fewer pages than asked for.
    _progress->setRange(0, total);
    _progress->setLabelText(pages_text(done, total));
    _progress->setValue(done);
}

void ExportActions::_close_progress()
{
    // Runs that were not started here have no dialog.
    if (!_progress)
        return;
    // Closing it would tell its canceled signal.
    _progress->hide();
    _progress->deleteLater();
    // The deletion waits for the event loop, so the pointer is cleared now and later progress no
    // longer finds the dialog.
    _progress.clear();
}

void ExportActions::_show_end(const PageExport::Options& options, const PageExport::Result& result)
{
    // A cancel leaves no file, and the user who asked for it needs no box.
    if (result.cancelled)
        return;
    // Told from the options, since _started is already empty by the time this runs.
    const bool pdf = !options.pdf.isEmpty();
    QString text = pdf
        ? QStringLiteral("Saved %1 screenshots as %2").arg(result.pages).arg(QDir::toNativeSeparators(options.pdf))
        : QStringLiteral("Saved the notes of %1 screenshots as %2")
              .arg(result.pages)
              .arg(QDir::toNativeSeparators(options.notes));
    if (!result.remark.isEmpty())
        text += QStringLiteral("\n\n") + result.remark;
    // A remark means the file was saved with something to add, hence the warning icon in place of
    // the plain one.
    _tell(result.remark.isEmpty() ? QMessageBox::Information : QMessageBox::Warning, title_of(pdf), text);
}

void ExportActions::_show_failure(const QString& reason)
{
    _tell(QMessageBox::Critical, QStringLiteral("Error"),
        (_started == Kind::notes ? QStringLiteral("Failed to export notes: %1")
                                 : QStringLiteral("Failed to export PDF: %1"))
            .arg(reason));
}

void ExportActions::_tell(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, &_window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
