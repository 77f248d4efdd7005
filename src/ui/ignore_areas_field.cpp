#include "ui/ignore_areas_field.h"

IgnoreAreasField::IgnoreAreasField(QWidget* parent)
    : QLineEdit(parent)
{
    setReadOnly(true);
    setPlaceholderText(QStringLiteral("None"));
}

void IgnoreAreasField::set_areas(const QStringList& areas)
{
    _areas = areas;
    setText(areas.join(QStringLiteral("; ")));
    // A long list stays readable from its start.
    setCursorPosition(0);
}
