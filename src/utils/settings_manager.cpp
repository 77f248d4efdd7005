#include "utils/settings_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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

} // namespace

SettingsManager::SettingsManager(const QString& settings_file)
    : _settings_file(settings_file)
{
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
    profile["auto_stop"] = {{"enabled", true}, {"duration", 60.0}};
    profile["intermittent"] = {{"interval", 5.0}, {"duration", 10.0}};
    profile["shortcut"] = {{"ctrl", true}, {"alt", true}, {"shift", true}, {"key", "C"}};

    SettingsDocument document;
    document["profiles"][default_profile_name] = profile;
    document["current_profile"] = default_profile_name;
    document["window_state"] = {{"x", 100}, {"y", 100}, {"width", 800}, {"height", 600}};
    return document;
}

bool SettingsManager::_has_profiles(const SettingsDocument& document) const
{
    const auto it = document.find("profiles");
    return it != document.end() && it->is_object() && !it->empty();
}

SettingsDocument SettingsManager::load_settings()
{
    QFile file(_settings_file);
    if (!file.exists()) {
        _settings = get_default_settings();
        save_settings();
        return _settings;
    }
    if (!file.open(QIODevice::ReadOnly))
        return get_default_settings();

    const QByteArray bytes = file.readAll();
    SettingsDocument document = SettingsDocument::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        _unreadable_file = true;
        return get_default_settings();
    }
    if (!_has_profiles(document))
        return get_default_settings();
    return document;
}

std::string SettingsManager::to_file_form(const SettingsDocument& document)
{
    return document.dump(4, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

void SettingsManager::_keep_unreadable_file()
{
    if (!_unreadable_file)
        return;
    _unreadable_file = false;
    const QString backup = _settings_file + ".bak";
    if (!QFile::exists(_settings_file))
        return;
    QFile::remove(backup);
    if (QFile::copy(_settings_file, backup))
        std::fprintf(stderr, "Settings file %s could not be read; kept it as %s\n",
                     qUtf8Printable(_settings_file), qUtf8Printable(backup));
    else
        std::fprintf(stderr, "Settings file %s could not be read, nor kept as %s\n",
                     qUtf8Printable(_settings_file), qUtf8Printable(backup));
}

void SettingsManager::save_settings()
{
    make_parent_folder(_settings_file);
    _keep_unreadable_file();

    // Written through a temporary file and a rename, so a crash or a full disk
    // never leaves a truncated settings file behind.
    QSaveFile file(_settings_file);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("could not write " + _settings_file.toStdString() + ": "
                                 + file.errorString().toStdString());
    const std::string text = to_file_form(_settings);
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit())
        throw std::runtime_error("could not write " + _settings_file.toStdString() + ": "
                                 + file.errorString().toStdString());
}

void SettingsManager::_store(SettingsDocument document)
{
    std::swap(_settings, document);
    try {
        save_settings();
    } catch (...) {
        std::swap(_settings, document);
        throw;
    }
}

QString SettingsManager::_current_profile_name() const
{
    const auto it = _settings.find("current_profile");
    if (it != _settings.end() && it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return default_profile_name;
}

Profile SettingsManager::get_profile() const
{
    return get_profile(_current_profile_name());
}

Profile SettingsManager::get_profile(const QString& name) const
{
    const SettingsDocument profiles = get_profiles();
    const auto it = profiles.find(name.toStdString());
    if (it != profiles.end())
        return *it;
    return get_default_settings()["profiles"][default_profile_name];
}

SettingsDocument SettingsManager::get_profiles() const
{
    const auto it = _settings.find("profiles");
    if (it != _settings.end() && it->is_object())
        return *it;
    return get_default_settings()["profiles"];
}

void SettingsManager::save_profile(const QString& name, const Profile& profile)
{
    SettingsDocument document = _settings;
    auto it = document.find("profiles");
    if (it == document.end() || !it->is_object())
        document["profiles"] = SettingsDocument::object();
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
    if (_current_profile_name() == name) {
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
    document["window_state"] = {{"x", x}, {"y", y}, {"width", width}, {"height", height}};
    _store(std::move(document));
}
