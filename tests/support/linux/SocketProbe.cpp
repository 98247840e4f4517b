// Sockets are descriptors on Linux: the ones this process has open are listed in /proc/self/fd.
#include "tests/support/SocketProbe.h"

#include <dirent.h>

#include <cstdlib>

namespace testing_support {

net::SocketHandle FindUdpSocketBoundTo(uint16_t port) {
  DIR* open = opendir("/proc/self/fd");
  if (open == nullptr) return net::kNoSocket;
  net::SocketHandle found = net::kNoSocket;
  while (const dirent* entry = readdir(open)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    int type = 0;
    socklen_t size = sizeof(type);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_DGRAM) continue;
    sockaddr_in local{};
    size = sizeof(local);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 && local.sin_family == AF_INET &&
        ntohs(local.sin_port) == port) {
      found = fd;
      break;
    }
  }
  closedir(open);
  return found;
}

int ReceiveBufferBytes(net::SocketHandle s) {
  int bytes = 0;
  socklen_t size = sizeof(bytes);
  if (getsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, &size) != 0) return 0;
  return bytes;
}

}  // namespace testing_support
