/*
 * Lets GnomeShortcutBinder write through real GSettings and judges the result by reading the key
 * file back as text. initTestCase() seeds that file and creates the binder; the slots then run in
 * the order declared and share both, so each binding test has to end with nothing of ours bound.
 * Where the schemas are absent, initTestCase() skips and no test runs. The last pair needs neither
 * file nor binder: it checks how DesktopShortcut spells a combination for GNOME.
 */
#include "core/desktop_shortcut.h"
#include "platform/gnome/gnome_shortcut_binder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

// GNOME's keyboard shortcuts, as GSettings keeps them, in a key file of a
// private configuration folder instead of the user's own: the binding the
// window makes at the user's word, next to one the user made.
class TestGnomeShortcutBinder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void binds_beside_the_users_own_and_takes_only_its_own_out();
    void keys_the_user_bound_are_refused();
    void the_profiles_combination_becomes_gnomes_data();
    void the_profiles_combination_becomes_gnomes();

private:
    // The whole file as it is on disk now, or an empty string when it cannot be opened.
    QString _keyfile() const;
    static QString _section(const QString& path);

    QTemporaryDir _config;
    // Null until initTestCase() has run, and still null when create() finds no schemas.
    std::unique_ptr<GnomeShortcutBinder> _binder;
};

namespace {

// GSettings paths begin and end with a slash, and _section() relies on both being there.
const QString users_path = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/");

} // namespace

QString TestGnomeShortcutBinder::_keyfile() const
{
    QFile file(_config.filePath(QStringLiteral("glib-2.0/settings/keyfile")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString TestGnomeShortcutBinder::_section(const QString& path)
{
    // The key file names a group by its path without the outer slashes: "/org/x/" becomes
    // "[org/x]".
    return QStringLiteral("[%1]").arg(path.mid(1).chopped(1));
}

void TestGnomeShortcutBinder::initTestCase()
{
    // Before GSettings is first used: it keeps its back end for the process.
    qputenv("GSETTINGS_BACKEND", "keyfile");
    // The key file back end keeps its file below this folder, so the user's real settings are
    // neither read nor written.
    qputenv("XDG_CONFIG_HOME", _config.path().toUtf8());
    // QFile creates a file but not the folders above it.
    QVERIFY(QDir().mkpath(_config.filePath(QStringLiteral("glib-2.0/settings"))));
    QFile file(_config.filePath(QStringLiteral("glib-2.0/settings/keyfile")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The list of custom bindings holds only paths; the keys, command and name of each stand in a
    // group of their own.
    file.write(QStringLiteral("[org/gnome/settings-daemon/plugins/media-keys]\n"
                              "custom-keybindings=['%1']\n\n"
                              "%2\n"
                              "binding='<Control><Alt>x'\n"
                              "command='flameshot gui'\n"
                              "name='Screenshot tool'\n")
                   .arg(users_path, _section(users_path))
                   .toUtf8());
    // Flushes the text to disk before the binder opens its settings on it.
    file.close();
    _binder = GnomeShortcutBinder::create();
    if (!_binder)
        QSKIP("GNOME's settings daemon schemas (gnome-settings-daemon-common) are not installed");
}

void TestGnomeShortcutBinder::binds_beside_the_users_own_and_takes_only_its_own_out()
{
    const QString ours = QString::fromUtf8(GnomeShortcutBinder::binding_path);
    // The user's binding is already in the list, so bound() must look for our path and not for
    // just any entry.
    QVERIFY(!_binder->bound());
    _binder->bind(QStringLiteral("<Control><Shift>c"), QStringLiteral("tarnwick --single-shot"));
    QVERIFY(_binder->bound());
    // Read at once, without waiting or running an event loop, so bind() must have its changes on
    // disk when it returns.
    QString keyfile = _keyfile();
    // Our path is added behind the user's, whose place in the list stays the same.
    QVERIFY2(
        keyfile.contains(QStringLiteral("custom-keybindings=['%1', '%2']").arg(users_path, ours)), qPrintable(keyfile));
    QVERIFY2(keyfile.contains(QStringLiteral("binding='<Control><Shift>c'")), qPrintable(keyfile));
    QVERIFY(keyfile.contains(QStringLiteral("command='tarnwick --single-shot'")));
    QVERIFY(keyfile.contains(QStringLiteral("name='Tarnwick Single Shot'")));

    // Bound again with other keys: still one binding of ours.
    _binder->bind(QStringLiteral("<Control><Shift>d"), QStringLiteral("tarnwick --single-shot"));
    keyfile = _keyfile();
    // The group heading lacks the outer slashes, so only entries of the list are counted. Two
    // would mean that the second bind() added another.
    QCOMPARE(keyfile.count(ours), 1);
    QVERIFY(keyfile.contains(QStringLiteral("binding='<Control><Shift>d'")));

    _binder->unbind();
    QVERIFY(!_binder->bound());
    keyfile = _keyfile();
    // The bracket right after the user's path shows that ours has left the list.
    QVERIFY2(keyfile.contains(QStringLiteral("custom-keybindings=['%1']").arg(users_path)), qPrintable(keyfile));
    // The binding's name is where this word stands, so the values under our path must be gone too,
    // not just the entry in the list.
    QVERIFY(!keyfile.contains(QStringLiteral("Tarnwick")));
    // The user's binding is as it was.
    QVERIFY(keyfile.contains(QStringLiteral("binding='<Control><Alt>x'")));
    QVERIFY(keyfile.contains(QStringLiteral("command='flameshot gui'")));
}

void TestGnomeShortcutBinder::keys_the_user_bound_are_refused()
{
    const QString before = _keyfile();
    try {
        // The seeded binding has a small x: the same keys written in another case must still be
        // recognised as taken.
        _binder->bind(QStringLiteral("<Control><Alt>X"), QStringLiteral("tarnwick --single-shot"));
        // Reached only when bind() did not throw.
        QFAIL("the user's keys were taken");
    } catch (const std::runtime_error& error) {
        QCOMPARE(QString::fromUtf8(error.what()),
            QStringLiteral("These keys already run \"Screenshot tool\" in GNOME Keyboard Shortcuts."));
    }
    // A refusal must come before the first write, so the file is the same down to the last
    // character.
    QCOMPARE(_keyfile(), before);
    QVERIFY(!_binder->bound());
}

void TestGnomeShortcutBinder::the_profiles_combination_becomes_gnomes_data()
{
    QTest::addColumn<bool>("ctrl");
    QTest::addColumn<bool>("alt");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<bool>("cmd");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("accelerator");

    // The modifiers come out in box order, cmd turns into Super, and the capital C becomes a small
    // c.
    QTest::newRow("all four") << true << true << true << true << "C"
                              << "<Control><Alt><Shift><Super>c";
    QTest::newRow("a digit") << false << true << false << false << "7"
                             << "<Alt>7";
    // An empty accelerator stands for a combination that is refused.
    QTest::newRow("no modifier") << false << false << false << false << "c"
                                 << "";
    QTest::newRow("no key") << true << false << false << false << ""
                            << "";
    QTest::newRow("punctuation") << true << false << false << false << ","
                                 << "";
}

void TestGnomeShortcutBinder::the_profiles_combination_becomes_gnomes()
{
    QFETCH(bool, ctrl);
    QFETCH(bool, alt);
    QFETCH(bool, shift);
    QFETCH(bool, cmd);
    QFETCH(QString, key);
    QFETCH(QString, accelerator);
    QString reason;
    const std::optional<QString> made = DesktopShortcut::accelerator(ctrl, alt, shift, cmd, key, &reason);
    // Having no value and an empty string count as the same here, which lets one column cover both
    // outcomes.
    QCOMPARE(made.value_or(QString()), accelerator);
    // A reason is given exactly when there is no accelerator.
    QCOMPARE(reason.isEmpty(), !accelerator.isEmpty());
}

QTEST_GUILESS_MAIN(TestGnomeShortcutBinder)
#include "test_gnome_shortcut_binder.moc"
