/*
 * Holds the settings as one JSON document in memory and keeps it in step with a file. Loading
 * yields either the parsed file or the defaults, and an unreadable file is first set aside under
 * another name. The getters look only at the document in memory. The methods that change something
 * edit a copy and hand it to _store, which puts it in place, writes it and takes it back when the
 * write throws. A file that could not be set aside is remembered from the load, and blocks saving
 * until it is kept or gone.
 */
#include "utils/settings_manager.h"

#include "utils/ordered_json_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

const char* const default_profile_name = "SETTING 1";
const char* const default_area = "990,481,2133,1256";

void make_parent_folder(const QString& file)
{
    const QString parent = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(parent))
        throw std::runtime_error("could not create folder " + parent.toStdString());
}

// At most limit + 1 bytes: enough to tell a file larger than limit, even one
// that grew after it was measured, without reading all of it.
std::optional<QByteArray> read_at_most(QFile& file, qint64 limit)
{
    QByteArray bytes;
    char chunk[64 * 1024];
    while (bytes.size() <= limit) {
        // Asks for no more than what is left up to limit + 1. With a limit of 100000 and full
        // reads, that is 65536 bytes, then 34465, and the loop ends at 100001.
        const qint64 count = file.read(chunk, std::min<qint64>(qint64(sizeof chunk), limit + 1 - bytes.size()));
        // An error gives nothing at all, to set it apart from an empty file, which gives an empty
        // array.
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        bytes.append(chunk, qsizetype(count));
    }
    return bytes;
}

// Number 0 gives "name.bak", 1 gives "name.bak.1", and so on.
QString kept_name(const QString& file, int number)
{
    return file + QStringLiteral(".bak") + (number ? "." + QString::number(number) : QString());
}

bool path_taken(const QString& path)
{
    const QFileInfo info(path);
    // exists() follows a link, so one whose target is gone counts as absent; the second test still
    // finds its name taken.
    return info.exists() || info.isSymLink();
}

// The current name the document holds when it names a stored profile, else
// the first stored profile, else the default profile.
std::string current_name_of(const SettingsDocument& document)
{
    const auto profiles = document.find("profiles");
    if (profiles == document.end() || !profiles->is_object() || profiles->empty())
        return default_profile_name;
    const auto current = document.find("current_profile");
    // The type is tested before get_ref, which throws when the value is not a string.
    if (current != document.end() && current->is_string() && profiles->contains(current->get_ref<const std::string&>()))
        return current->get<std::string>();
    return profiles->begin().key();
}

// Whether the document has a current member that names no stored profile.
bool current_missing(const SettingsDocument& document)
{
    // A document without the member is not at fault: current_name_of picks a profile for it and no
    // warning is due. The same goes for one with no profiles, where there is no other name to
    // offer.
    const auto current = document.find("current_profile");
    if (current == document.end())
        return false;
    const auto profiles = document.find("profiles");
    if (profiles == document.end() || !profiles->is_object() || profiles->empty())
        return false;
    return !current->is_string() || !profiles->contains(current->get_ref<const std::string&>());
}

} // namespace

SettingsManager::SettingsManager(const QString& settings_file, Access access)
    : _settings_file(settings_file)
    , _access(access)
{
    // For a missing file in read_write mode this also writes the defaults, so the constructor
    // throws when the folder or the file cannot be made.
    _settings = load_settings();
}

SettingsDocument SettingsManager::get_default_settings() const
{
    Profile profile;
    profile["save_path"] = QDir(QDir::homePath()).filePath("Pictures/Screenshots").toStdString();
    profile["screenshot_area"] = default_area;
    profile["monitor_area"] = default_area;
    profile["sensitivity"] = 50;
    profile["min_interval"] = 1.0;
    // A braced list whose elements are all pairs that start with a string becomes a JSON object,
    // so these three are objects and not arrays.
    profile["auto_stop"] = { { "enabled", true }, { "duration", 60.0 } };
    profile["intermittent"] = { { "interval", 5.0 }, { "duration", 10.0 } };
    profile["shortcut"] = { { "ctrl", true }, { "alt", true }, { "shift", true }, { "key", "C" } };

    SettingsDocument document;
    document["profiles"][default_profile_name] = profile;
    document["current_profile"] = default_profile_name;
    document["window_state"] = { { "x", 100 }, { "y", 100 }, { "width", 800 }, { "height", 600 } };
    return document;
}

bool SettingsManager::_has_profiles(const SettingsDocument& document) const
{
    const auto it = document.find("profiles");
    return it != document.end() && it->is_object() && !it->empty();
}

// Returns why the file cannot be used, or nothing on success. The document may have been
// overwritten even when a reason is returned, as with a file that holds a JSON array, so it counts
// only on success.
std::optional<QString> SettingsManager::_read_file(SettingsDocument& document) const
{
    const QFileInfo info(_settings_file);
    if (info.isDir())
        return QStringLiteral("a folder, not a file");
    // A pipe or a device could block the read, or never end.
    if (!info.isFile())
        return QStringLiteral("not a regular file");
    // Spares opening a file already known to be too large. The bytes are measured again after the
    // read, since the file may have grown in between.
    if (info.size() > max_file_size)
        return QStringLiteral("larger than %1 MiB").arg(max_file_size / (1024 * 1024));
    QFile file(_settings_file);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot be opened: %1").arg(file.errorString());
    const std::optional<QByteArray> read = read_at_most(file, max_file_size);
    if (!read)
        return QStringLiteral("cannot be read: %1").arg(file.errorString());
    const QByteArray& bytes = *read;
    if (bytes.size() > max_file_size)
        return QStringLiteral("larger than %1 MiB").arg(max_file_size / (1024 * 1024));

    OrderedJsonReader reader(max_depth);
    switch (reader.read(bytes.constData(), bytes.constData() + bytes.size())) {
    case OrderedJsonReader::Outcome::invalid:
        return QStringLiteral("not valid JSON near line %1, column %2")
            .arg(reader.error_line())
            .arg(reader.error_column());
    case OrderedJsonReader::Outcome::too_deep:
        return QStringLiteral("nested deeper than %1 levels").arg(max_depth);
    case OrderedJsonReader::Outcome::read:
        break;
    }
    document = reader.take_document();
    if (!document.is_object())
        return QStringLiteral("not a JSON object");
    return std::nullopt;
}

// Returns the loaded document without storing it, except for a missing file, so a caller has to
// assign the result to _settings, as the constructor does.
SettingsDocument SettingsManager::load_settings()
{
    _load_problem.reset();
    _unkept_file = false;
    if (!QFile::exists(_settings_file)) {
        // save_settings writes _settings, so the defaults must be in place before it is called.
        _settings = get_default_settings();
        if (_access == Access::read_write)
            save_settings();
        return _settings;
    }

    SettingsDocument document;
    if (const std::optional<QString> reason = _read_file(document)) {
        // With read-only access the file is neither copied nor moved; the problem is only
        // recorded.
        if (_access == Access::read_only) {
            _load_problem = QStringLiteral("The settings file %1 could not be read (%2); the default settings are "
                                           "used.")
                                .arg(_settings_file, *reason);
            return get_default_settings();
        }
        if (const std::optional<QString> kept = _keep_unreadable_file()) {
            _load_problem = QStringLiteral("The settings file %1 could not be read (%2); it was kept as %3 and the "
                                           "default settings are used.")
                                .arg(_settings_file, *reason, *kept);
        } else {
            // Makes the next save try again to keep the file before it writes over it.
            _unkept_file = true;
            _load_problem = QStringLiteral("The settings file %1 could not be read (%2), and no copy of it could be "
                                           "made next to it; the default settings are shown, but saving them will "
                                           "fail until the file is moved away.")
                                .arg(_settings_file, *reason);
        }
        std::fprintf(stderr, "%s\n", qUtf8Printable(*_load_problem));
        return get_default_settings();
    }
    // An empty profiles object counts as none, which is what deleting the last profile leaves. The
    // defaults then stand in whole, window_state included.
    if (!_has_profiles(document))
        return get_default_settings();
    if (current_missing(document)) {
        const auto current = document.find("current_profile");
        // A value that is not a string is shown as its JSON text, such as 7 or null.
        const std::string named = current->is_string() ? current->get<std::string>() : current->dump();
        _load_problem = QStringLiteral("The settings file %1 names \"%2\" as the current profile but holds no "
                                       "profile by that name; profile \"%3\" is shown instead.")
                            .arg(_settings_file, QString::fromStdString(named),
                                QString::fromStdString(current_name_of(document)));
        std::fprintf(stderr, "%s\n", qUtf8Printable(*_load_problem));
    }
    // The missing name is still in the document here; _store replaces it at the next change.
    return document;
}

std::string SettingsManager::to_file_form(const SettingsDocument& document)
{
    return document.dump(4, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<QString> SettingsManager::_keep_unreadable_file() const
{
    const QFileInfo original(_settings_file);
    // Copied when it can be, so that the file stays where the user left it
    // until a save; moved otherwise, which needs neither read access nor
    // room on the disk.
    const bool copyable = original.isFile() && original.size() <= max_file_size;
    // Both ends are included, so up to max_kept_copies + 1 names are tried. A name that fails both
    // the copy and the move is given up for the next one.
    for (int number = 0; number <= max_kept_copies; ++number) {
        const QString kept = kept_name(_settings_file, number);
        // An earlier copy, or whatever else has the name, stays.
        if (path_taken(kept))
            continue;
        if (copyable && QFile::copy(_settings_file, kept))
            return kept;
        if (QFile::rename(_settings_file, kept))
            return kept;
    }
    return std::nullopt;
}

void SettingsManager::save_settings()
{
    if (_access == Access::read_only)
        throw std::logic_error("the settings file " + _settings_file.toStdString() + " was opened to read only");
    // The order matters: the folder must exist before a file is opened in it, and an unreadable
    // file must be kept before commit() replaces it.
    make_parent_folder(_settings_file);
    if (_unkept_file) {
        // Gone since the load, or kept now: either way nothing is lost.
        if (path_taken(_settings_file) && !_keep_unreadable_file())
            throw std::runtime_error("the settings file " + _settings_file.toStdString()
                + " could not be read and no copy of it could be made next to it, so it is "
                  "left as it is; move it away to save the settings");
        // Reached only when the file is kept or gone. After the throw above the flag stays set, so
        // the next save tries again.
        _unkept_file = false;
    }

    // Written through a temporary file and a rename, so a crash or a full disk
    // never leaves a truncated settings file behind.
    QSaveFile file(_settings_file);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(
            "could not write " + _settings_file.toStdString() + ": " + file.errorString().toStdString());
    const std::string text = to_file_form(_settings);
    // A short write throws before commit(), and the file that was there stays as it was.
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit())
        throw std::runtime_error(
            "could not write " + _settings_file.toStdString() + ": " + file.errorString().toStdString());
}

void SettingsManager::_store(SettingsDocument document)
{
    // The profile shown in place of a missing current one becomes current,
    // so that the warning about it is given once.
    if (current_missing(document))
        document["current_profile"] = current_name_of(document);
    // save_settings writes _settings, so the new document goes in first. From here document holds
    // the old settings, which the second swap puts back if the save throws, so memory does not run
    // ahead of the file.
    std::swap(_settings, document);
    try {
        save_settings();
    } catch (...) {
        std::swap(_settings, document);
        throw;
    }
}

QString SettingsManager::current_profile_name() const
{
    return QString::fromStdString(current_name_of(_settings));
}

Profile SettingsManager::get_profile() const
{
    return get_profile(current_profile_name());
}

// An unknown name is no error: it gives the default profile, which need not be stored.
Profile SettingsManager::get_profile(const QString& name) const
{
    const SettingsDocument& profiles = get_profiles();
    const auto it = profiles.find(name.toStdString());
    if (it != profiles.end())
        return *it;
    return get_default_settings()["profiles"][default_profile_name];
}

// The reference points into _settings, so it must not be held across a change, which replaces the
// document. The empty object is static so that a reference to it outlives the call.
const SettingsDocument& SettingsManager::get_profiles() const
{
    static const SettingsDocument none = SettingsDocument::object();
    const auto it = _settings.find("profiles");
    if (it != _settings.end() && it->is_object())
        return *it;
    return none;
}

void SettingsManager::save_profile(const QString& name, const Profile& profile)
{
    SettingsDocument document = _settings;
    auto it = document.find("profiles");
    if (it == document.end() || !it->is_object())
        document["profiles"] = SettingsDocument::object();
    // Replaces a profile of that name as a whole, with no merging of members, and the saved
    // profile becomes the current one.
    document["profiles"][name.toStdString()] = profile;
    document["current_profile"] = name.toStdString();
    _store(std::move(document));
}

bool SettingsManager::delete_profile(const QString& name)
{
    SettingsDocument document = _settings;
    auto it = document.find("profiles");
    if (it == document.end() || !it->is_object() || !it->contains(name.toStdString()))
        return false;
    it->erase(name.toStdString());
    // Asks _settings, which still holds the deleted profile. The name is the one in effect, so
    // deleting a profile shown in place of a missing one also moves on to the first that is left:
    // with A, B and C stored and B current, deleting B makes A current.
    if (current_profile_name() == name) {
        // With nothing left the name is dropped; the next load then falls back
        // to the default profile.
        if (it->empty())
            document.erase("current_profile");
        else
            document["current_profile"] = it->begin().key();
    }
    _store(std::move(document));
    return true;
}

WindowState SettingsManager::get_window_state() const
{
    WindowState state;
    const auto it = _settings.find("window_state");
    if (it == _settings.end() || !it->is_object())
        return state;
    const auto read = [&](const char* key, int& value) {
        const auto member = it->find(key);
        // Each member stands alone: one that is absent or not an integer, such as 800.0, keeps the
        // value WindowState starts with, and the others are still read.
        if (member != it->end() && member->is_number_integer())
            value = member->get<int>();
    };
    read("x", state.x);
    read("y", state.y);
    read("width", state.width);
    read("height", state.height);
    return state;
}

void SettingsManager::save_window_state(int x, int y, int width, int height)
{
    SettingsDocument document = _settings;
    document["window_state"] = { { "x", x }, { "y", y }, { "width", width }, { "height", height } };
    // Rewrites the whole settings file, so it throws in the same cases as saving a profile.
    _store(std::move(document));
}
