#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <optional>

// Answers the modal dialogs a test provokes, and records the message boxes.
// Message boxes are closed as if by their default button, or by the button
// named by the next of button_answers; text-input dialogs
// take the next of input_answers (nothing means Cancel); folder choosers take
// the next of folder_answers (nothing means Cancel).
class ModalWatcher : public QObject
{
public:
    struct Box
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        // The buttons' texts, in the box's order.
        QStringList buttons;
    };

    explicit ModalWatcher(QObject* parent = nullptr);

    QList<Box> boxes;
    QList<std::optional<QString>> input_answers;
    QList<std::optional<QString>> folder_answers;
    // The folder each folder chooser opened at, in order.
    QStringList folder_starts;
    // The text of the button that answers the next message box.
    QStringList button_answers;
    // Which button answers a QMessageBox::question; Yes unless told.
    QMessageBox::StandardButton question_answer = QMessageBox::Yes;

    // Waits up to timeout_ms for at least count boxes.
    bool wait_for_boxes(int count, int timeout_ms = 5000);

private:
    void _poll();
    QTimer _timer;
};
