/*
 * Polls for the active modal widget on a timer, which still fires inside a dialog's own event loop
 * while the code that opened it is blocked. Message boxes, text inputs and file dialogs are told
 * apart by type, and other modal widgets are left open. Answers are taken from the front of their
 * lists, so a test fills these before it provokes the dialog.
 */
#include "support/modal_watcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

ModalWatcher::ModalWatcher(QObject* parent)
    : QObject(parent)
{
    connect(&_timer, &QTimer::timeout, this, &ModalWatcher::_poll);
    _timer.start(20);
}

bool ModalWatcher::wait_for_boxes(int count, int timeout_ms)
{
    // The list only grows here, so count includes boxes from before the call unless the test
    // clears it.
    return QTest::qWaitFor([&] { return boxes.size() >= count; }, timeout_ms);
}

void ModalWatcher::_poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        QStringList buttons;
        for (QAbstractButton* shown : box->buttons())
            buttons << shown->text();
        // Recorded before the box is answered, so the record is there when the blocked code goes
        // on.
        boxes.append({ box->icon(), box->windowTitle(), box->text(), buttons });
        QAbstractButton* button = nullptr;
        if (!button_answers.isEmpty()) {
            // Used up even when no button bears this text; the choices below then apply.
            const QString wanted = button_answers.takeFirst();
            for (QAbstractButton* shown : box->buttons())
                if (shown->text() == wanted)
                    button = shown;
        }
        // Applies to each box that has this button, not only to questions. A box with just OK has
        // no Yes and falls through to its default button.
        if (!button)
            button = box->button(question_answer);
        // Without a default the first button is taken; a box with no buttons gives null and is
        // closed by done.
        if (!button)
            button
                = box->defaultButton() ? static_cast<QAbstractButton*>(box->defaultButton()) : box->buttons().value(0);
        if (button)
            button->click();
        else
            box->done(0);
    } else if (auto* input = qobject_cast<QInputDialog*>(modal)) {
        // An empty list and a stored nullopt both cancel, while an empty string is entered as
        // text.
        const std::optional<QString> answer = input_answers.isEmpty() ? std::nullopt : input_answers.takeFirst();
        if (answer) {
            input->setTextValue(*answer);
            input->accept();
        } else {
            input->reject();
        }
    } else if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
        folder_starts << chooser->directory().absolutePath();
        const std::optional<QString> answer = folder_answers.isEmpty() ? std::nullopt : folder_answers.takeFirst();
        if (!answer) {
            chooser->reject();
            return;
        }
        // Typed into the name field, as a user may: the chooser's list fills
        // in the background and, on a busy machine, may not yet hold the
        // folder to select in it.
        chooser->setDirectory(QFileInfo(*answer).absolutePath());
        if (auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(*answer);
        else
            chooser->selectFile(*answer);
        // QFileDialog's accept is protected, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(chooser, "accept");
    }
}
