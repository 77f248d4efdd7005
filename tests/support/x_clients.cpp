#include "support/x_clients.h"

#include <QFile>
#include <QList>

int x_client_count(const QByteArray& display_name)
{
    // An accepted connection keeps the address of the socket it came through,
    // so the server's end of each client's connection carries the display's
    // path, in the abstract namespace or the file system, whichever the
    // client took.
    const QByteArray path = "/tmp/.X11-unix/X" + display_name.mid(display_name.indexOf(':') + 1);
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    // Num RefCount Protocol Flags Type St Inode Path; St 03 is connected,
    // which the listening sockets are not.
    const QList<QByteArray> lines = table.readAll().split('\n');
    int count = 0;
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 8 || fields.at(5) != "03")
            continue;
        const QByteArray& address = fields.at(7);
        if (address == path || address == '@' + path)
            ++count;
    }
    return count;
}
