/*
 * Messages go out as signals unless a Taker is registered. Takers nest through _previous, so they
 * must be destroyed in the reverse order of their making.
 */
#include "core/user_messages.h"

UserMessages::Taker::Taker(UserMessages& messages)
    : _messages(messages)
    , _previous(messages._taker)
{
    _messages._taker = this;
}

UserMessages::Taker::~Taker()
{
    _messages._taker = _previous;
}

bool UserMessages::_take(const QString& message)
{
    if (!_taker)
        return false;
    // Later messages are taken too, but not kept.
    if (!_taker->_message)
        _taker->_message = message;
    return true;
}

void UserMessages::give_warning(const QString& message)
{
    if (!_take(message))
        Q_EMIT warning(message);
}

void UserMessages::give_error(const QString& message)
{
    if (!_take(message))
        Q_EMIT error(message);
}
