// The socket layer on Windows: Windows Sockets, waits with select.
#include "network/Sockets.h"

#include <cstring>

namespace net {

SocketSession::SocketSession(uint16_t version) {
  WSADATA data{};
  started_ = WSAStartup(version, &data) == 0;
}

SocketSession::~SocketSession() {
  if (started_) WSACleanup();
}

SocketHandle OpenSocket(int type, int protocol) { return socket(AF_INET, type, protocol); }

std::optional<in_addr> FirstListedAddress(const std::string& host) {
  const hostent* entry = gethostbyname(host.c_str());
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_length != 4 ||
      entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) {
    return std::nullopt;
  }
  in_addr address{};
  std::memcpy(&address, entry->h_addr_list[0], sizeof(address));
  return address;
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

bool AddressInUse() { return WSAGetLastError() == WSAEADDRINUSE; }

void AskReceiveBuffer(SocketHandle s, int bytes) {
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof(bytes));
}

bool SendDatagram(SocketHandle s, const sockaddr_in& to, const char* data, size_t size) {
  return sendto(s, data, static_cast<int>(size), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) !=
         SOCKET_ERROR;
}

DatagramRead ReceiveDatagram(SocketHandle s, char* buffer, size_t size, size_t& length) {
  const int n = recvfrom(s, buffer, static_cast<int>(size), 0, nullptr, nullptr);
  if (n != SOCKET_ERROR) {
    length = static_cast<size_t>(n);
    return DatagramRead::Read;
  }
  switch (WSAGetLastError()) {
    case WSAEMSGSIZE:    // a datagram longer than the buffer
    case WSAECONNRESET:  // an ICMP report about an earlier send from this socket
      return DatagramRead::Skipped;
    default:  // nothing more waiting (WSAEWOULDBLOCK), or a failure
      return DatagramRead::None;
  }
}

}  // namespace net
