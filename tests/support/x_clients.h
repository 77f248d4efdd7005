#pragma once

#include <QByteArray>

// How many clients the X server of display_name (":N") on this machine has:
// the server's ends of the connections to its local socket, as `ss -x` lists
// them. Clients that came over TCP are not among them.
int x_client_count(const QByteArray& display_name);
