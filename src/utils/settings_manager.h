#pragma once

#include <QString>
#include <nlohmann/json.hpp>

// Profiles and the settings document are plain JSON records whose member order
// is part of the file format, hence ordered_json rather than QJsonObject.
using Profile = nlohmann::ordered_json;
using SettingsDocument = nlohmann::ordered_json;

struct WindowState
{
    int x = 100;
    int y = 100;
    int width = 800;
    int height = 600;
};

class SettingsManager
{
public:
    explicit SettingsManager(const QString& settings_file);

    SettingsDocument load_settings();
    void save_settings();
    SettingsDocument get_default_settings() const;

    Profile get_profile() const;
    Profile get_profile(const QString& name) const;
    SettingsDocument get_profiles() const;
    void save_profile(const QString& name, const Profile& profile);
    bool delete_profile(const QString& name);

    WindowState get_window_state() const;
    void save_window_state(int x, int y, int width, int height);

    const QString& settings_file() const { return _settings_file; }
    const SettingsDocument& settings() const { return _settings; }

    // The exact bytes the store writes for a document.
    static std::string to_file_form(const SettingsDocument& document);

private:
    QString _current_profile_name() const;
    bool _has_profiles(const SettingsDocument& document) const;
    void _keep_unreadable_file();
    // Writes document to the file, then makes it the one in memory: a failed
    // write leaves both as they were.
    void _store(SettingsDocument document);

    QString _settings_file;
    SettingsDocument _settings;
    // Set when the file on disk could not be read; it is copied aside before
    // the first save overwrites it.
    bool _unreadable_file = false;
};
