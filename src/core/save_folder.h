#pragma once

#include <QObject>
#include <QString>

class FolderOpener;

// The save folder as the user reaches it from the window: where a folder
// chooser opens, and showing it in the desktop's file browser.
class SaveFolder : public QObject
{
    Q_OBJECT

public:
    explicit SaveFolder(FolderOpener& opener, QObject* parent = nullptr);

    // The folder a chooser for path opens at: path itself, or its nearest
    // folder that exists, or the home folder when path is empty.
    static QString browse_start(const QString& path);

    // Shows path in the file browser, creating it first when it does not
    // exist yet; an empty path does nothing. False, with a warning, when the
    // folder could not be created or no program could open it.
    bool open(const QString& path);

Q_SIGNALS:
    void warning(const QString& message);

private:
    FolderOpener& _opener;
};
