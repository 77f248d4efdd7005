/*
 * Runs one PageExport at a time on a thread of its own and brings the outcome back through the
 * relay. The joinable thread object doubles as the busy flag: start() refuses while it is set, and
 * the closure that _export() posts last joins it before telling the end.
 */
#include "core/page_exporter.h"

#include "utils/text_recognizer.h"

#include <exception>
#include <optional>
#include <system_error>

PageExporter::PageExporter(QObject* parent)
    : QObject(parent)
{
}

PageExporter::~PageExporter()
{
    // Set before the join, to shorten it; a std::thread destroyed while still joinable would end
    // the process.
    _cancel = true;
    if (_thread.joinable())
        _thread.join();
}

bool PageExporter::can_read(const QString& language)
{
    const QStringList installed = TextRecognizer::installed_languages();
    const QString wanted = language.isEmpty() ? PageExport::default_language() : language;
    for (const QString& part : wanted.split(QLatin1Char('+')))
        if (!installed.contains(part))
            return false;
    return true;
}

bool PageExporter::start(const QStringList& pictures, const PageExport::Options& options)
{
    if (running())
        return false;
    if (pictures.isEmpty()) {
        Q_EMIT failed(QStringLiteral("no screenshot was taken in this run"));
        return false;
    }
    // Cleared before the thread exists: a cancel left from the last export would end this one at
    // once.
    _cancel = false;
    try {
        _thread = std::thread([this, pictures, options, post = _relay.poster()] { _export(pictures, options, post); });
    } catch (const std::system_error& error) {
        Q_EMIT failed(QString::fromUtf8(error.what()));
        return false;
    }
    Q_EMIT running_changed(true);
    return true;
}

void PageExporter::cancel()
{
    _cancel = true;
}

void PageExporter::_export(const QStringList& pictures, const PageExport::Options& options, const Poster& post)
{
    // Stays empty when run() throws, which is how the closure below chooses between finished and
    // failed.
    std::optional<PageExport::Result> result;
    QString failure;
    try {
        PageExport exporter(pictures, options);
        // Called with the others waiting, so the call is only queued here.
        exporter.on_progress
            = [this, &post](int done, int total) { post([this, done, total] { Q_EMIT progressed(done, total); }); };
        result = exporter.run(_cancel);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    post([this, options, result, failure] {
        // Joined first, so that running() is already false for a slot that starts another export
        // on these signals.
        _thread.join();
        Q_EMIT running_changed(false);
        if (result)
            Q_EMIT finished(options, *result);
        else
            Q_EMIT failed(failure);
    });
}
