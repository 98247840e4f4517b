// The socket layer's calls that read the same on every system.
#include "network/Sockets.h"

#include "network/portable/UdpMessages.h"

namespace net {

std::optional<in_addr> ResolveDestination(const std::string& host) {
  in_addr address{};
  uint32_t value = 0;
  if (udp::IsLocalhostName(host)) {
    address.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }
  if (udp::ParseDottedAddress(host, value)) {
    address.s_addr = value;
    return address;
  }
  if (host.empty()) return std::nullopt;
  return FirstListedAddress(host);
}

sockaddr_in MakeAddress(in_addr address, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr = address;
  return to;
}

int PendingError(SocketHandle s) {
  int error = 0;
  socklen_t size = sizeof(error);
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) return -1;
  return error;
}

uint16_t LocalPort(SocketHandle s) {
  sockaddr_in local{};
  socklen_t size = sizeof(local);
  if (s == kNoSocket || getsockname(s, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  return ntohs(local.sin_port);
}

}  // namespace net
