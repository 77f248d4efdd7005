#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for, as typed: the texts are checked where the
// window's fields are, so that both give the same messages.
class CommandLineRequest
{
public:
    enum class Command {
        // The window, as with no arguments.
        window,
        // One screenshot with no window.
        shot,
        // Automatic capture with no window.
        watch,
        // One screenshot by the running window, or by this process when none runs.
        single_shot,
        // The slides of a recording, read from its file.
        extract,
        // Screenshots already saved, written as a PDF or notes.
        export_pictures,
    };
    Command command = Command::window;
    // Empty for the current profile.
    QString profile;
    // The window starts automatic or intermittent capture once shown.
    bool start = false;
    bool start_intermittent = false;
    // Empty where the profile's value holds.
    QString screenshot_area;
    QString monitor_area;
    QString folder;
    QString output;
    QString sensitivity;
    QString min_interval;
    // Minutes; empty to run until stopped.
    QString for_minutes;
    // Area texts where changes never count.
    QStringList ignore_areas;
    // Parts of the area that keep moving do not count; not given leaves the
    // profile's choice.
    bool ignore_moving = false;
    // The recording to read.
    QString recording;
    // Seconds of stillness a slide waits for; empty for the profile's.
    QString wait;
    bool skip_repeats = false;
    // Where the saved slides are also written as one PDF; empty for none.
    QString pdf;
    // The PDF holds the text read in the pictures.
    bool searchable = false;
    // Where the pictures and their text are also written as Markdown notes;
    // empty for none.
    QString notes;
    // Tesseract's name of the text's language; empty for the locale's.
    QString language;
    // The folders and files to export, as given.
    QStringList pictures;

    // Whether the run's pictures are also to be written as a PDF or notes.
    bool exports() const { return !pdf.isEmpty() || !notes.isEmpty(); }
};
