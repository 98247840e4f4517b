#include "network/Sockets.h"

#include <cstring>

#include "network/portable/UdpMessages.h"

namespace net {

WinsockSession::WinsockSession(WORD version) {
  WSADATA data{};
  started_ = WSAStartup(version, &data) == 0;
}

WinsockSession::~WinsockSession() {
  if (started_) WSACleanup();
}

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
  const hostent* entry = gethostbyname(host.c_str());
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_length != 4 ||
      entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) {
    return std::nullopt;
  }
  std::memcpy(&address, entry->h_addr_list[0], sizeof(address));
  return address;
}

sockaddr_in MakeAddress(in_addr address, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr = address;
  return to;
}

int WaitReadable(SOCKET s, uint32_t timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval wait{};
  wait.tv_sec = static_cast<long>(timeoutMs / 1000);
  wait.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
  const int n = select(0, &readable, nullptr, nullptr, &wait);
  if (n == SOCKET_ERROR) return -1;
  return n > 0 ? 1 : 0;
}

}  // namespace net
