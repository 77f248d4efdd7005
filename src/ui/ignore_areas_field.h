#pragma once

#include <QLineEdit>
#include <QStringList>

// The ignored areas of the profile shown, as one read-only line. The list is
// the field's value, as a text is a line edit's: it is drawn, not typed, so
// the text is only its face and is never read back.
class IgnoreAreasField : public QLineEdit
{
    Q_OBJECT

public:
    explicit IgnoreAreasField(QWidget* parent = nullptr);

    const QStringList& areas() const { return _areas; }
    void set_areas(const QStringList& areas);

private:
    QStringList _areas;
};
