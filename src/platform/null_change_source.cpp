/*
 * A change source that never watches: watch() refuses at once, no change is reported, and
 * failure() returns the constructor's text.
 */
#include "platform/null_change_source.h"

NullChangeSource::NullChangeSource(QString failure)
    : _failure(std::move(failure))
{
}

bool NullChangeSource::watch(const QRect&, Listener)
{
    return false;
}

void NullChangeSource::unwatch()
{
}

ChangeSource::Changes NullChangeSource::take_changes()
{
    return {};
}

bool NullChangeSource::is_live() const
{
    return false;
}

QString NullChangeSource::failure() const
{
    return _failure;
}
