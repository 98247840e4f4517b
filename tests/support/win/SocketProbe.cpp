#include "tests/support/SocketProbe.h"

namespace testing_support {

net::SocketHandle FindUdpSocketBoundTo(uint16_t port) {
  // Socket handles are kernel handles, multiples of 4; a process of a test holds a few hundred at most.
  for (uintptr_t value = 4; value < 0x10000; value += 4) {
    const SOCKET s = static_cast<SOCKET>(value);
    int type = 0;
    int size = sizeof(type);
    if (getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size) != 0 ||
        type != SOCK_DGRAM) {
      continue;
    }
    sockaddr_in local{};
    size = sizeof(local);
    if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &size) == 0 && local.sin_family == AF_INET &&
        ntohs(local.sin_port) == port) {
      return s;
    }
  }
  return INVALID_SOCKET;
}

int ReceiveBufferBytes(net::SocketHandle s) {
  int bytes = 0;
  int size = sizeof(bytes);
  if (getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&bytes), &size) != 0) return 0;
  return bytes;
}

}  // namespace testing_support
