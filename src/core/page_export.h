#pragma once

#include "utils/text_recognizer.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// Screenshots exported as one PDF, searchable or not, and as Markdown notes,
// with no widgets: the command line runs it, and the window can on a thread
// of its own. The text is read on a pool of threads, a page each, one a core,
// at the lowest priority, so that a capture running meanwhile keeps its pace.
// Cancelling leaves no file behind, nor does a failure.
class PageExport
{
public:
    struct Options
    {
        // Empty for no PDF.
        QString pdf;
        // The PDF holds the text read in its pictures.
        bool searchable = false;
        // Empty for no notes.
        QString notes;
        // Tesseract's name of the language; empty for the locale's, when
        // installed, or English.
        QString language;
        // 0 for one a core.
        int threads = 0;
        // Threads that read run at the lowest priority.
        bool lowest_priority = true;
        TextRecognizer::Preparation preparation;
    };
    struct Result
    {
        bool cancelled = false;
        int pages = 0;
        // Whether the text of the pictures was read, as the options asked.
        bool recognised = false;
        // Something the user should hear besides, such as a language pack
        // that is missing, so that the PDF has no text; empty for nothing.
        QString remark;
    };

    PageExport(const QStringList& pictures, const Options& options);

    // Called with the pages done and their number, from the thread that
    // finished one, while the others wait: it should be quick.
    std::function<void(int done, int total)> on_progress;

    // Writes the files; returns early, leaving none, once cancel is set.
    // A picture file that no longer exists is left out. Throws
    // std::runtime_error with the reason when a picture cannot be read or a
    // file cannot be written, leaving no PDF that is incomplete.
    Result run(const std::atomic<bool>& cancel);

    // The language used when options name none, for the system's locale.
    static QString default_language();

private:
    QStringList _pictures;
    Options _options;
};
