#pragma once

#include <QString>

// Why a screenshot was not saved. An area that cannot be read or grabbed
// stays so until the user changes something; a write may fail for a moment
// only (a full disk that is cleared, a folder put back).
struct ScreenshotFailure
{
    enum class Stage { area, grab, write };

    Stage stage = Stage::write;
    QString reason;

    bool is_lasting() const { return stage != Stage::write; }
};
