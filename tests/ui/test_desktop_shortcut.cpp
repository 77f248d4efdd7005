#include "core/application_core.h"
#include "platform/gnome/gnome_shortcut_binder.h"
#include "platform/null_keyboard_listener.h"
#include "support/modal_watcher.h"
#include "support/test_platform.h"
#include "ui/main_window.h"
#include "utils/settings_manager.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

// The window on a desktop that hears the keys itself and lets the program
// bind them, as GNOME does on Wayland: the shortcut group offers to add the
// profile's combination to GNOME's keyboard shortcuts, which are kept here
// in a key file of a private configuration folder.
class TestDesktopShortcut : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Before GSettings is first used: it keeps its back end for the process.
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qputenv("XDG_CONFIG_HOME", _dir.filePath(QStringLiteral("config")).toUtf8());
        qputenv("HOME", _dir.path().toUtf8());
        if (!GnomeShortcutBinder::create())
            QSKIP("GNOME's settings daemon schemas (gnome-settings-daemon-common) are not installed");
    }

    void add_and_remove_follow_the_profiles_keys()
    {
        SettingsManager store(_dir.filePath(QStringLiteral("settings.json")));
        ModalWatcher modals;
        PlatformServices services = TestPlatform::desktop(std::make_unique<NullKeyboardListener>(
            QStringLiteral("On Wayland, bind a key to `tarnwick --single-shot` in your desktop's keyboard settings.")));
        services.shortcut_binder = GnomeShortcutBinder::create();
        ApplicationCore core(store, std::move(services));
        MainWindow window(core);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto* add = required_control<QPushButton>(&window, "add_desktop_shortcut_button");
        auto* remove = required_control<QPushButton>(&window, "remove_desktop_shortcut_button");
        QCOMPARE(add->text(), QStringLiteral("Add to GNOME Keyboard Shortcuts"));
        QVERIFY(add->isVisible());
        // Nothing is written before the click.
        QVERIFY(!remove->isEnabled());
        QVERIFY(!QFile::exists(_keyfile()));

        // The profile's combination, as its hidden boxes still hold it.
        required_control<QCheckBox>(&window, "alt_check")->setChecked(false);
        required_control<QLineEdit>(&window, "key_input")->setText(QStringLiteral("J"));
        QTest::mouseClick(add, Qt::LeftButton);
        QVERIFY(modals.wait_for_boxes(1));
        QCOMPARE(modals.boxes[0].title, QStringLiteral("Keyboard Shortcut"));
        QCOMPARE(modals.boxes[0].text,
            QStringLiteral("Ctrl+Shift+J now takes a single shot, set in GNOME Keyboard Shortcuts."));
        QVERIFY(remove->isEnabled());
        QVERIFY2(_keyfile_text().contains(QStringLiteral("binding='<Control><Shift>j'")), qPrintable(_keyfile_text()));
        QVERIFY(_keyfile_text().contains(QStringLiteral(" --single-shot")));

        // A key GNOME cannot take: said, and nothing changed.
        required_control<QLineEdit>(&window, "key_input")->setText(QStringLiteral("?"));
        QTest::mouseClick(add, Qt::LeftButton);
        QVERIFY(modals.wait_for_boxes(2));
        QCOMPARE(modals.boxes[1].title, QStringLiteral("Warning"));
        QCOMPARE(modals.boxes[1].text, QStringLiteral("The shortcut's key must be a letter or a digit."));
        QVERIFY(_keyfile_text().contains(QStringLiteral("binding='<Control><Shift>j'")));

        QTest::mouseClick(remove, Qt::LeftButton);
        QVERIFY(!remove->isEnabled());
        QVERIFY(!_keyfile_text().contains(QStringLiteral("Tarnwick")));
        QCOMPARE(modals.boxes.size(), 2);
    }

private:
    QString _keyfile() const { return _dir.filePath(QStringLiteral("config/glib-2.0/settings/keyfile")); }
    QString _keyfile_text() const
    {
        QFile file(_keyfile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir _dir;
};

QTEST_MAIN(TestDesktopShortcut)
#include "test_desktop_shortcut.moc"
