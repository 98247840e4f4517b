// A look at sockets this process holds, including the add-in's own, found among the process's handles.
#pragma once

#include <cstdint>

#include "network/Sockets.h"

namespace testing_support {

// The UDP socket of this process bound to `port`, or net::kNoSocket when there is none. Needs a started
// Winsock session on Windows.
net::SocketHandle FindUdpSocketBoundTo(uint16_t port);

// The receive buffer size the system reports for the socket, 0 when it cannot be read.
int ReceiveBufferBytes(net::SocketHandle s);

}  // namespace testing_support
