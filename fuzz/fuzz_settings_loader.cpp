#include "utils/profile_form.h"
#include "utils/settings_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<QTemporaryDir> folder;

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every save is synced to the disk; in a memory file system that costs
    // nothing, where on a disk it would allow a few dozen runs a second.
    const QString memory = QStringLiteral("/dev/shm");
    folder = QFileInfo(memory).isDir() ? std::make_unique<QTemporaryDir>(memory + "/tarnwick-fuzz-XXXXXX")
                                       : std::make_unique<QTemporaryDir>();
    if (!folder->isValid())
        std::abort();
    // The default profile's save path lies in the home folder.
    qputenv("HOME", folder->path().toUtf8());
    return 0;
}

// Any bytes as settings.json, through a start, a Save of the profile shown
// and a second start. The store always has a profile to show, the one shown
// is stored, and what a save wrote reads back as the same document with
// nothing to warn about.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A folder of its own for each input: copies kept for earlier inputs
    // would take the names.
    const QString base = folder->filePath(QStringLiteral("run"));
    QDir(base).removeRecursively();
    if (!QDir().mkpath(base))
        std::abort();
    const QString path = QDir(base).filePath(QStringLiteral("settings.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            std::abort();
    }

    SettingsManager store(path);
    const QString current = store.current_profile_name();
    const SettingsDocument& profiles = store.get_profiles();
    if (profiles.empty() || !profiles.contains(current.toStdString()))
        std::abort();
    if (store.get_profile() != profiles[current.toStdString()])
        std::abort();

    Profile profile;
    try {
        profile = ProfileForm::from_profile(store.get_profile()).to_profile();
    } catch (const std::invalid_argument&) {
        std::abort();
    }
    store.save_profile(current, profile);

    const SettingsManager reread(path);
    if (reread.settings() != store.settings() || reread.load_problem())
        std::abort();
    if (file_bytes(path) != QByteArray::fromStdString(SettingsManager::to_file_form(store.settings())))
        std::abort();
    return 0;
}
