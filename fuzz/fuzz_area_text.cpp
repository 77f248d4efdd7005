#include "utils/capture_region.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Any text typed into an area field. A parsed area is never empty, and its
// edges written back as area text read back as the same area; a refused text
// always says why.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    CaptureRegion::ParseError error = CaptureRegion::ParseError::none;
    QString reason;
    const std::optional<CaptureRegion> region = CaptureRegion::from_area_text(text, &error, &reason);
    if (!region) {
        if (error == CaptureRegion::ParseError::none || reason.isEmpty())
            std::abort();
        return 0;
    }
    if (error != CaptureRegion::ParseError::none || region->width <= 0 || region->height <= 0)
        std::abort();
    const QString edges = QStringLiteral("%1,%2,%3,%4")
                              .arg(region->left)
                              .arg(region->top)
                              .arg(qint64(region->left) + region->width)
                              .arg(qint64(region->top) + region->height);
    const std::optional<CaptureRegion> again = CaptureRegion::from_area_text(edges);
    if (!again || !(*again == *region))
        std::abort();
    if (region->log_form().isEmpty() || region->to_rect().width() != region->width)
        std::abort();
    return 0;
}
