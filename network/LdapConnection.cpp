#include "network/LdapConnection.h"

#include <algorithm>

#include "network/Sockets.h"

namespace directory {

namespace {

// The query's deadline on the system's tick count.
class Deadline {
 public:
  explicit Deadline(uint32_t ms) : end_(GetTickCount64() + ms) {}
  // How long a wait of at most `ms` may take before the deadline; 0 once it has passed.
  uint32_t Cap(uint32_t ms) const {
    const ULONGLONG now = GetTickCount64();
    if (now >= end_) return 0;
    return static_cast<uint32_t>(std::min<ULONGLONG>(ms, end_ - now));
  }

 private:
  ULONGLONG end_;
};

// Waits until the socket can take data or the wait runs out: 1 writable, 0 ran out, -1 error (a connect
// that failed shows here).
int WaitWritable(SOCKET s, uint32_t timeoutMs) {
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval wait{};
  wait.tv_sec = static_cast<long>(timeoutMs / 1000);
  wait.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
  const int n = select(0, nullptr, &writable, &failed, &wait);
  if (n == SOCKET_ERROR || FD_ISSET(s, &failed)) return -1;
  return n > 0 ? 1 : 0;
}

bool SetBlocking(SOCKET s, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  return ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
}

// A connect that gives up after `timeoutMs`; the socket is blocking again afterwards.
bool ConnectWithin(SOCKET s, const sockaddr_in& peer, uint32_t timeoutMs) {
  if (!SetBlocking(s, false)) return false;
  if (connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK || WaitWritable(s, timeoutMs) != 1) return false;
    int error = 0;
    int size = sizeof(error);
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 || error != 0) {
      return false;
    }
  }
  return SetBlocking(s, true);
}

class WinsockTransport : public ldap::Transport {
 public:
  WinsockTransport(SOCKET s, uint32_t readMs, const Deadline& deadline)
      : socket_(s), readMs_(readMs), deadline_(deadline) {}

  bool Send(const uint8_t* data, size_t size) override {
    while (size > 0) {
      // A server that reads nothing fills the socket's buffer; a send must not wait on it for ever.
      if (WaitWritable(socket_, deadline_.Cap(readMs_)) != 1) return false;
      const int chunk = size > 0x10000 ? 0x10000 : static_cast<int>(size);
      const int sent = send(socket_, reinterpret_cast<const char*>(data), chunk, 0);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }

  long Receive(uint8_t* buffer, size_t capacity) override {
    if (net::WaitReadable(socket_, deadline_.Cap(readMs_)) != 1) return -1;
    const int want = capacity > 0x10000 ? 0x10000 : static_cast<int>(capacity);
    const int got = recv(socket_, reinterpret_cast<char*>(buffer), want, 0);
    return got == SOCKET_ERROR ? -1 : got;
  }

 private:
  SOCKET socket_;
  uint32_t readMs_;
  const Deadline& deadline_;
};

}  // namespace

std::vector<ldap::Entry> QueryDirectory(const std::string& server, uint16_t port, const std::string& user,
                                        const std::string& password, const ldap::SearchRequest& search,
                                        const Timeouts& timeouts, const ldap::AnswerLimits& limits) {
  const Deadline deadline(timeouts.queryMs);
  const std::optional<in_addr> address = net::ResolveDestination(server);
  if (!address) return {};
  net::Socket connection(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!connection) return {};
  if (!ConnectWithin(connection.Get(), net::MakeAddress(*address, port), deadline.Cap(timeouts.connectMs))) {
    return {};
  }
  WinsockTransport transport(connection.Get(), timeouts.readMs, deadline);
  return ldap::BindAndSearch(transport, user, password, search, limits).entries;
}

}  // namespace directory
