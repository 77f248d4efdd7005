#pragma once

#include <QObject>
#include <QString>

#include <optional>

// Where the controllers' messages for the user go: to the front end that
// shows them, or, while a Taker lives, to the request that caused them, so
// that a caller over the bus gets its answer there and no box opens on a
// screen nobody may be watching. GUI thread only.
class UserMessages : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    class Taker
    {
    public:
        explicit Taker(UserMessages& messages);
        ~Taker();
        Taker(const Taker&) = delete;
        Taker& operator=(const Taker&) = delete;
        // The first message given while this lived.
        const std::optional<QString>& message() const { return _message; }

    private:
        friend class UserMessages;
        UserMessages& _messages;
        Taker* const _previous;
        std::optional<QString> _message;
    };

    void give_warning(const QString& message);
    void give_error(const QString& message);

Q_SIGNALS:
    // For the user, as a warning: missing input, a screenshot not taken.
    void warning(const QString& message);
    // For the user, as an error: an operation that failed.
    void error(const QString& message);

private:
    bool _take(const QString& message);

    Taker* _taker = nullptr;
};
