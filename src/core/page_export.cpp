/*
 * Turns a list of screenshots into a PDF, Markdown notes or both. run() first drops the pictures
 * that are gone, then settles whether text has to be read and whether the installed languages
 * allow it. If so, workers take page numbers from a shared counter, read in parallel and hand over
 * their results in page order under one mutex. The calling thread waits for them and joins them,
 * and only then passes on a failure, answers a cancel or finishes the files.
 */
#include "core/page_export.h"

#include "utils/notes_file.h"
#include "utils/pdf_document.h"
#include "utils/searchable_pdf.h"

#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::runtime_error failure(const QString& reason)
{
    return std::runtime_error(reason.toStdString());
}

// Linux keeps a niceness for each thread: this one alone yields to every
// other, and so do the threads Tesseract starts from it.
void lower_priority()
{
    ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), 19);
}

} // namespace

PageExport::PageExport(const QStringList& pictures, const Options& options)
    : _pictures(pictures)
    , _options(options)
{
}

QString PageExport::default_language()
{
    return TextRecognizer::default_language(TextRecognizer::installed_languages(), QLocale::system().name());
}

PageExport::Result PageExport::run(const std::atomic<bool>& cancel)
{
    QStringList present;
    for (const QString& picture : std::as_const(_pictures))
        if (QFileInfo::exists(picture))
            present.append(picture);
    if (present.isEmpty())
        throw failure(QStringLiteral("none of the %1 screenshots exists any more").arg(_pictures.size()));
    const int total = int(present.size());

    Result result;
    result.pages = total;
    // A plain PDF needs no reading; a searchable one does, and so do notes, with or without a PDF.
    bool read_text = (_options.searchable && !_options.pdf.isEmpty()) || !_options.notes.isEmpty();
    const QString language = _options.language.isEmpty() ? default_language() : _options.language;
    if (read_text) {
        const QStringList installed = TextRecognizer::installed_languages();
        // One missing part turns reading off for the whole export: with deu+eng asked for and only
        // eng installed, the remark names deu and the files are written without text.
        for (const QString& part : language.split(QLatin1Char('+'))) {
            if (installed.contains(part))
                continue;
            result.remark = QStringLiteral("The text is not read: the language pack for %1 is not installed "
                                           "(Debian's package %2), so the pictures go without their text")
                                .arg(part, TextRecognizer::package_of(part));
            read_text = false;
            break;
        }
    }
    result.recognised = read_text;

    QStringList texts;
    std::optional<SearchablePdf> searchable;
    if (read_text) {
        if (_options.searchable && !_options.pdf.isEmpty())
            searchable.emplace(_options.pdf);
        // Filled up front so that a worker can store its text by page index. When nothing is read
        // the list stays empty, and value(page) further down gives an empty string.
        for (int page = 0; page < total; ++page)
            texts.append(QString());

        std::mutex mutex;
        std::condition_variable turn;
        int next_page = 0;
        int next_written = 0;
        std::optional<QString> failed;
        std::atomic<bool> stop { false };
        const std::function<bool()> stopped = [&] { return stop.load() || cancel.load(); };

        const auto work = [&] {
            if (_options.lowest_priority)
                lower_priority();
            try {
                TextRecognizer recognizer(language, _options.preparation);
                for (;;) {
                    int page = 0;
                    {
                        const std::lock_guard<std::mutex> lock(mutex);
                        if (next_page == total || stopped())
                            return;
                        page = next_page++;
                    }
                    const std::optional<QString> text = recognizer.read(present.at(page), stopped);
                    // The read itself ran without the mutex. If page 1 is read before page 0, its
                    // worker sleeps here until next_written reaches 1, and takes no further page
                    // meanwhile.
                    std::unique_lock<std::mutex> lock(mutex);
                    // The pages go into the PDF in order, each while the
                    // recognizer that read it still holds its words.
                    turn.wait(lock, [&] { return next_written == page || stopped(); });
                    if (!text || stopped())
                        return;
                    if (searchable)
                        searchable->add_page(recognizer);
                    texts[page] = *text;
                    ++next_written;
                    if (on_progress)
                        on_progress(next_written, total);
                    // All are woken, since notify_one might pick a worker whose page is not the
                    // next.
                    turn.notify_all();
                }
            } catch (const std::exception& error) {
                const std::lock_guard<std::mutex> lock(mutex);
                // The first failure is kept and thrown again after the join, because an exception
                // leaving a thread would end the process.
                if (!failed)
                    failed = QString::fromUtf8(error.what());
                stop = true;
                turn.notify_all();
            }
        };
        // hardware_concurrency may give 0 when the number is unknown. With 3 pictures and 8 cores
        // 3 workers start, as more would find no page to take.
        const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
        const int count = std::min(total, _options.threads > 0 ? _options.threads : cores);
        std::vector<std::thread> workers;
        workers.reserve(std::size_t(count));
        for (int index = 0; index < count; ++index)
            workers.emplace_back(work);
        // A worker waiting for its turn hears of a cancel only when woken.
        while (true) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (turn.wait_for(lock, std::chrono::milliseconds(50),
                        [&] { return next_written == total || stop.load() || cancel.load(); }))
                    break;
            }
        }
        {
            // Holding the mutex rules out a worker that has tested its condition but is not asleep
            // yet, which would miss this wake.
            const std::lock_guard<std::mutex> lock(mutex);
            turn.notify_all();
        }
        for (std::thread& worker : workers)
            worker.join();
        if (failed)
            throw failure(*failed);
    }
    // A failure has already been thrown by now, so it wins over a cancel. Returning here skips the
    // commit and the writes below.
    if (cancel) {
        result.cancelled = true;
        return result;
    }

    if (searchable) {
        searchable->commit();
    } else if (!_options.pdf.isEmpty()) {
        PdfDocument::write(present, _options.pdf);
        // With no reading, no worker has reported progress, so a PDF on its own counts as done in
        // one step.
        if (!read_text && on_progress && _options.notes.isEmpty())
            on_progress(total, total);
    }
    if (!_options.notes.isEmpty()) {
        QList<NotesFile::Entry> entries;
        for (int page = 0; page < total; ++page)
            entries.append({ present.at(page), QFileInfo(present.at(page)).lastModified(), texts.value(page) });
        NotesFile::write(entries, _options.notes, read_text);
    }
    return result;
}
