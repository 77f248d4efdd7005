#pragma once

#include "core/page_export.h"
#include "core/thread_relay.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <thread>

// Screenshots exported as a PDF, searchable or not, or as notes, on a thread
// of its own, for the front ends that must stay responsive meanwhile: one
// PageExport at a time, its progress and its end told on the thread that
// made this object. The window and the bus share one, so that two exports
// never race for the processor while a capture runs.
class PageExporter : public QObject
{
    Q_OBJECT

public:
    explicit PageExporter(QObject* parent = nullptr);
    // Cancels an export under way and waits for it, which leaves no file.
    ~PageExporter() override;

    bool running() const { return _thread.joinable(); }

    // Whether the text of the pictures can be read in language (empty for
    // the locale's, or English): its language pack is installed.
    static bool can_read(const QString& language);

    // Starts writing the files options name from pictures, in their order.
    // False when an export is under way (a front end greys its start out
    // meanwhile), or when there is nothing to export or the thread cannot
    // start, which failed tells.
    bool start(const QStringList& pictures, const PageExport::Options& options);
    // Ends the export early; finished tells it as cancelled, and no file it
    // would have written is left.
    void cancel();

Q_SIGNALS:
    void running_changed(bool running);
    // Pages read, or written, of total.
    void progressed(int done, int total);
    // The files of options were written, or none when cancelled; the
    // result's remark is what the user should know besides.
    void finished(const PageExport::Options& options, const PageExport::Result& result);
    // Nothing was written: the one line to tell.
    void failed(const QString& reason);

private:
    using Poster = std::function<void(std::function<void()>)>;

    // On the export's thread: touches nothing of this object but the cancel
    // flag, and hands everything else to post.
    void _export(const QStringList& pictures, const PageExport::Options& options, const Poster& post);

    std::thread _thread;
    std::atomic<bool> _cancel { false };
    ThreadRelay _relay { this };
};
