#pragma once

#include "core/page_export.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class ApplicationCore;
class CaptureRequest;
class QCheckBox;
class QProgressDialog;
class QPushButton;
class QWidget;

// "Export PDF…", searchable or not, and "Export Notes…": the screenshots of
// the run, or of the last one, written by the core's exporter on its thread
// while a progress dialog shows the pages done and offers Cancel. The
// exports the bus starts are shown only as the buttons greyed out.
class ExportActions : public QObject
{
    Q_OBJECT

public:
    // Asks where a file goes, proposing a path; none when the user cancels.
    using SavePathProvider = std::function<std::optional<QString>(QWidget* parent, const QString& proposed)>;

    // The dialogs and boxes stand on window; profile gives the form as it is
    // at each export, for its folder and its language.
    ExportActions(QWidget& window, ApplicationCore& core, std::function<CaptureRequest()> profile,
        SavePathProvider pdf_path, SavePathProvider notes_path);

    // The toolkit's save dialog for Markdown files.
    static std::optional<QString> ask_notes_path(QWidget* parent, const QString& proposed);

    // The buttons start their exports and are greyed out while one runs;
    // searchable says whether the PDF holds the text.
    void connect_controls(QPushButton* pdf_button, QCheckBox* searchable, QPushButton* notes_button);
    // Ticks Searchable when the language's pack is installed (empty for the
    // locale's), for a profile just loaded.
    void show_language(const QString& language);

    void export_pdf();
    void export_notes();
    // The PDF of other pictures than the run's, such as the slides of a
    // recording, proposed in folder; as Searchable says, as export_pdf.
    void export_pdf_of(const QStringList& pictures, const QString& folder);

private:
    enum class Kind { pdf, notes };

    // The run's screenshots, proposed in the profile's folder.
    void _start_with_run(Kind kind);
    void _start(Kind kind, const QStringList& pictures, const QString& folder);
    void _show_progress(int done, int total);
    void _close_progress();
    void _show_end(const PageExport::Options& options, const PageExport::Result& result);
    void _show_failure(const QString& reason);
    // A box that deletes itself once answered, opened window-modal: no event
    // loop is spun here while a thread reports.
    void _tell(QMessageBox::Icon icon, const QString& title, const QString& text);

    QWidget& _window;
    ApplicationCore& _core;
    const std::function<CaptureRequest()> _profile;
    const SavePathProvider _pdf_path;
    const SavePathProvider _notes_path;
    QPointer<QCheckBox> _searchable;
    // The export under way is one this window started: its end is told here.
    std::optional<Kind> _started;
    QPointer<QProgressDialog> _progress;
};
