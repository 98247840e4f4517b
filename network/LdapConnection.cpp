#include "network/LdapConnection.h"

#include <algorithm>
#include <chrono>

#include "network/Sockets.h"

namespace directory {

namespace {

// The query's deadline on the system's steady clock.
class Deadline {
 public:
  explicit Deadline(uint32_t ms) : end_(Clock::now() + std::chrono::milliseconds(ms)) {}
  // How long a wait of at most `ms` may take before the deadline; 0 once it has passed.
  uint32_t Cap(uint32_t ms) const {
    const Clock::time_point now = Clock::now();
    if (now >= end_) return 0;
    // Rounded up, so that a wait never ends just before the deadline and finds it not yet passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - now).count();
    return static_cast<uint32_t>(std::min<long long>(ms, left));
  }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point end_;
};

// A connect that gives up after `timeoutMs`; the socket is blocking again afterwards.
bool ConnectWithin(net::SocketHandle s, const sockaddr_in& peer, uint32_t timeoutMs) {
  if (!net::SetBlocking(s, false)) return false;
  if (connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0) {
    if (!net::ConnectPending() || net::WaitWritable(s, timeoutMs) != 1) return false;
    if (net::PendingError(s) != 0) return false;
  }
  return net::SetBlocking(s, true);
}

class SocketTransport : public ldap::Transport {
 public:
  SocketTransport(net::SocketHandle s, uint32_t readMs, const Deadline& deadline)
      : socket_(s), readMs_(readMs), deadline_(deadline) {}

  bool Send(const uint8_t* data, size_t size) override {
    while (size > 0) {
      // A server that reads nothing fills the socket's buffer; a send must not wait on it for ever.
      if (net::WaitWritable(socket_, deadline_.Cap(readMs_)) != 1) return false;
      const long sent = net::SendSome(socket_, data, size);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }

  long Receive(uint8_t* buffer, size_t capacity) override {
    if (net::WaitReadable(socket_, deadline_.Cap(readMs_)) != 1) return -1;
    return net::ReceiveSome(socket_, buffer, capacity);
  }

 private:
  net::SocketHandle socket_;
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
  net::Socket connection(net::OpenSocket(SOCK_STREAM, IPPROTO_TCP));
  if (!connection) return {};
  if (!ConnectWithin(connection.Get(), net::MakeAddress(*address, port), deadline.Cap(timeouts.connectMs))) {
    return {};
  }
  SocketTransport transport(connection.Get(), timeouts.readMs, deadline);
  return ldap::BindAndSearch(transport, user, password, search, limits).entries;
}

}  // namespace directory
