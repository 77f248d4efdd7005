#pragma once

#include <QString>
#include <QStringList>

class ProfileForm;

// What a start of automatic capture is asked to do, as the user gave it:
// texts as typed, parsed by the controller so that every front end gets the
// same checks and messages.
class CaptureRequest
{
public:
    QString save_path;
    QString screenshot_area;
    QString monitor_area;
    // 1 to 100.
    int sensitivity = 50;
    QString min_interval = QStringLiteral("1.0");
    bool auto_stop = true;
    // Minutes.
    QString stop_after = QStringLiteral("60.0");
    // Each screenshot waits until the monitor area has been still for
    // still_time seconds (read only when ticked).
    bool wait_until_still = false;
    QString still_time = QStringLiteral("2.0");
    bool skip_repeats = false;
    bool save_first_picture = false;
    // Area texts of the parts of the screen where changes never count.
    QStringList ignore_areas;
    // Parts of the monitor area that keep moving do not count.
    bool ignore_moving = false;
    // The language the exports read the screenshots in; empty for the
    // locale's. No part of a capture.
    QString ocr_language;

    // The request a front end's form makes, its sensitivity held to the
    // slider's range.
    static CaptureRequest from_form(const ProfileForm& form);

    // Whether a capture started with other would run as one started with
    // this: numbers are compared by value ("2" runs as "2.0"), and a value
    // that its switch leaves unused does not count, nor the first picture,
    // which only a start takes.
    bool runs_as(const CaptureRequest& other) const;
};
