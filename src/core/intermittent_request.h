#pragma once

#include <QString>

// What a start of intermittent capture is asked to do, texts as typed.
class IntermittentRequest
{
public:
    QString save_path;
    QString screenshot_area;
    // Seconds between screenshots.
    QString interval = QStringLiteral("5.0");
    // Minutes the run lasts.
    QString duration = QStringLiteral("10.0");
    // For an engine made here; 1 to 100.
    int sensitivity = 50;
};
