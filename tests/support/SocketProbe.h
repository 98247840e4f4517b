// A look at sockets this process holds, including the add-in's own, found among the process's handles.
#pragma once

#include <winsock2.h>

#include <cstdint>

namespace testing_support {

// The UDP socket of this process bound to `port`, or INVALID_SOCKET when there is none. Needs a started
// Winsock session.
SOCKET FindUdpSocketBoundTo(uint16_t port);

// The receive buffer size the system reports for the socket, 0 when it cannot be read.
int ReceiveBufferBytes(SOCKET s);

}  // namespace testing_support
