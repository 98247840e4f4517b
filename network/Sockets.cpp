#include "network/Sockets.h"

#include <cstring>

#include "network/portable/UdpMessages.h"

namespace net {

SocketSession::SocketSession(uint16_t version) {
  WSADATA data{};
  started_ = WSAStartup(version, &data) == 0;
}

SocketSession::~SocketSession() {
  if (started_) WSACleanup();
}

SocketHandle OpenSocket(int type, int protocol) { return socket(AF_INET, type, protocol); }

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

namespace {

timeval Wait(uint32_t timeoutMs) {
  timeval wait{};
  wait.tv_sec = static_cast<long>(timeoutMs / 1000);
  wait.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
  return wait;
}

}  // namespace

int WaitReadable(SocketHandle s, uint32_t timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval wait = Wait(timeoutMs);
  const int n = select(0, &readable, nullptr, nullptr, &wait);
  if (n == SOCKET_ERROR) return -1;
  return n > 0 ? 1 : 0;
}

int WaitWritable(SocketHandle s, uint32_t timeoutMs) {
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval wait = Wait(timeoutMs);
  const int n = select(0, nullptr, &writable, &failed, &wait);
  if (n == SOCKET_ERROR || FD_ISSET(s, &failed)) return -1;
  return n > 0 ? 1 : 0;
}

bool SetBlocking(SocketHandle s, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  return ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
}

bool ConnectPending() { return WSAGetLastError() == WSAEWOULDBLOCK; }

int PendingError(SocketHandle s) {
  int error = 0;
  int size = sizeof(error);
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) return -1;
  return error;
}

long SendSome(SocketHandle s, const uint8_t* data, size_t size) {
  const int chunk = size > 0x10000 ? 0x10000 : static_cast<int>(size);
  const int sent = send(s, reinterpret_cast<const char*>(data), chunk, 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

long ReceiveSome(SocketHandle s, uint8_t* buffer, size_t capacity) {
  const int want = capacity > 0x10000 ? 0x10000 : static_cast<int>(capacity);
  const int got = recv(s, reinterpret_cast<char*>(buffer), want, 0);
  return got == SOCKET_ERROR ? -1 : got;
}

uint16_t LocalPort(SocketHandle s) {
  sockaddr_in local{};
  int size = sizeof(local);
  if (s == kNoSocket || getsockname(s, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  return ntohs(local.sin_port);
}

}  // namespace net
