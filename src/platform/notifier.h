#pragma once

#include <QString>

/** Tells the user of something that happened while they looked elsewhere. */
class Notifier
{
public:
    virtual ~Notifier() = default;
    /** Shows @p summary and @p body, or nothing where the desktop has no way to; never blocks and never fails. */
    virtual void notify(const QString& summary, const QString& body) = 0;
};
