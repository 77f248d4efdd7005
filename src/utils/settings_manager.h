#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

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
    // A file nested deeper cannot be read: the store's own documents are four
    // levels deep, and copying, comparing or writing a document recurses.
    static constexpr int max_depth = 64;
    // A larger file is no settings file the store wrote, and is not read.
    static constexpr qint64 max_file_size = 16 * 1024 * 1024;
    // A file that cannot be read is kept under the first free name of
    // settings.json.bak, settings.json.bak.1, ... up to this number.
    static constexpr int max_kept_copies = 9;

    // A store opened to read only writes, moves and creates nothing: a
    // command that only reads a profile leaves no trace.
    enum class Access { read_write, read_only };
    explicit SettingsManager(const QString& settings_file, Access access = Access::read_write);

    // A file that cannot be read, or holds no JSON object, is kept aside at
    // once, copied or else moved, and the defaults are used; a document
    // without profiles gives way to the defaults silently. Nothing is written
    // over the file before a save.
    SettingsDocument load_settings();
    // Throws std::runtime_error when the file cannot be written, or when it
    // could not be read and no copy of it could be kept.
    void save_settings();
    SettingsDocument get_default_settings() const;

    // The profile get_profile() returns: the one the file names current when
    // it holds it, else the first stored profile, the one the window's list
    // shows first; the default profile's name when none is stored. A save
    // writes this name over a current name that names no stored profile.
    QString current_profile_name() const;
    Profile get_profile() const;
    // The default profile when the store has none by that name.
    Profile get_profile(const QString& name) const;
    // Valid until the store next changes.
    const SettingsDocument& get_profiles() const;
    void save_profile(const QString& name, const Profile& profile);
    bool delete_profile(const QString& name);

    WindowState get_window_state() const;
    void save_window_state(int x, int y, int width, int height);

    const QString& settings_file() const { return _settings_file; }
    const SettingsDocument& settings() const { return _settings; }

    // What the last load could not use as stored, as one line for the user:
    // the file could not be read and where it was kept, or the current
    // profile it names is missing and which one is shown instead.
    std::optional<QString> load_problem() const { return _load_problem; }

    // The exact bytes the store writes for a document.
    static std::string to_file_form(const SettingsDocument& document);

private:
    bool _has_profiles(const SettingsDocument& document) const;
    // Reads the file into document; otherwise says why it could not.
    std::optional<QString> _read_file(SettingsDocument& document) const;
    // Copies the file aside, or moves it where a copy cannot be made;
    // returns the name it was kept under.
    std::optional<QString> _keep_unreadable_file() const;
    // Writes document to the file, then makes it the one in memory: a failed
    // write leaves both as they were.
    void _store(SettingsDocument document);

    QString _settings_file;
    Access _access;
    SettingsDocument _settings;
    std::optional<QString> _load_problem;
    // Set when the file on disk could not be read and no copy of it could be
    // made: saves fail until one can.
    bool _unkept_file = false;
};
