// GLib's headers name members "signals", which Qt's keywords would clash with.
#include <gio/gio.h>

#include "platform/gnome/gnome_shortcut_binder.h"

#include <QStringList>

#include <stdexcept>

namespace {

constexpr const char* list_schema = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* list_key = "custom-keybindings";
constexpr const char* binding_schema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* binding_name = "Tarnwick Single Shot";

// Each Settings owns one GObject reference, so the object is released on every way out of a
// function, including the throw in bind().
struct ObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Settings = std::unique_ptr<GSettings, ObjectUnref>;

// GLib aborts the whole program when g_settings_new() names a schema that is not installed, so
// create() asks here before any settings object is made.
bool has_schema(const char* id)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
    if (!schema)
        return false;
    g_settings_schema_unref(schema);
    return true;
}

Settings list_settings()
{
    return Settings(g_settings_new(list_schema));
}

Settings binding_settings(const QString& path)
{
    // The binding schema has no fixed path, so one must be given; the temporary UTF-8 copy lives
    // until the call returns.
    return Settings(g_settings_new_with_path(binding_schema, path.toUtf8().constData()));
}

QStringList paths(GSettings* list)
{
    gchar** values = g_settings_get_strv(list, list_key);
    QStringList result;
    for (gchar** value = values; value && *value; ++value)
        result.append(QString::fromUtf8(*value));
    g_strfreev(values);
    return result;
}

void set_paths(GSettings* list, const QStringList& values)
{
    // These copies own the text the pointers below refer to, so they must outlive the
    // g_settings_set_strv() call.
    std::vector<QByteArray> bytes;
    for (const QString& value : values)
        bytes.push_back(value.toUtf8());
    std::vector<const gchar*> pointers;
    for (const QByteArray& value : bytes)
        pointers.push_back(value.constData());
    // GLib finds the end of the array by its null entry; an empty list is therefore a lone null.
    pointers.push_back(nullptr);
    g_settings_set_strv(list, list_key, pointers.data());
}

QString text(GSettings* settings, const char* key)
{
    gchar* value = g_settings_get_string(settings, key);
    const QString result = QString::fromUtf8(value);
    g_free(value);
    return result;
}

} // namespace

const char* const GnomeShortcutBinder::binding_path
    = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/tarnwick-single-shot/";

std::unique_ptr<GnomeShortcutBinder> GnomeShortcutBinder::create()
{
    if (!has_schema(list_schema) || !has_schema(binding_schema))
        return nullptr;
    return std::unique_ptr<GnomeShortcutBinder>(new GnomeShortcutBinder);
}

QString GnomeShortcutBinder::place() const
{
    return QStringLiteral("GNOME Keyboard Shortcuts");
}

// Tells only whether our path is in the list; which keys or command it holds is not looked at.
bool GnomeShortcutBinder::bound() const
{
    const Settings list = list_settings();
    return paths(list.get()).contains(QString::fromUtf8(binding_path));
}

void GnomeShortcutBinder::bind(const QString& accelerator, const QString& command)
{
    const Settings list = list_settings();
    QStringList bindings = paths(list.get());
    const QString ours = QString::fromUtf8(binding_path);
    // Every other binding is checked before the first write, so a throw leaves the settings as
    // they were. Our own path is skipped, or binding the same keys again would clash with itself.
    for (const QString& path : bindings) {
        if (path == ours)
            continue;
        const Settings other = binding_settings(path);
        // The texts are compared without regard to case, so "<control><shift>C" clashes with
        // "<Control><Shift>c".
        if (text(other.get(), "binding").compare(accelerator, Qt::CaseInsensitive) == 0)
            throw std::runtime_error(QStringLiteral("These keys already run \"%1\" in %2.")
                                         .arg(text(other.get(), "name"), place())
                                         .toStdString());
    }
    const Settings binding = binding_settings(ours);
    g_settings_set_string(binding.get(), "name", binding_name);
    g_settings_set_string(binding.get(), "command", command.toUtf8().constData());
    g_settings_set_string(binding.get(), "binding", accelerator.toUtf8().constData());
    // The path joins the list only after its three values are set, so the entry is filled in when
    // it appears. Binding again finds the path there and adds no duplicate.
    if (!bindings.contains(ours)) {
        bindings.append(ours);
        set_paths(list.get(), bindings);
    }
    // GSettings writes in the background; without this wait a short-lived process could exit
    // before the change is stored.
    g_settings_sync();
}

void GnomeShortcutBinder::unbind()
{
    const Settings list = list_settings();
    QStringList bindings = paths(list.get());
    const QString ours = QString::fromUtf8(binding_path);
    if (bindings.removeAll(ours) > 0)
        set_paths(list.get(), bindings);
    const Settings binding = binding_settings(ours);
    // The reset runs even when the path was not listed, so values left there go too.
    for (const char* key : { "name", "command", "binding" })
        g_settings_reset(binding.get(), key);
    g_settings_sync();
}
