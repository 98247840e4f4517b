// The socket layer on Linux: nothing to start, descriptors closed with close, waits with poll.
#include "network/Sockets.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "network/linux/HostEntry.h"

namespace net {

SocketSession::SocketSession(uint16_t) : started_(true) {}

SocketSession::~SocketSession() = default;

SocketHandle OpenSocket(int type, int protocol) { return socket(AF_INET, type | SOCK_CLOEXEC, protocol); }

std::optional<in_addr> FirstListedAddress(const std::string& host) {
  const std::vector<in_addr> addresses = ListedAddresses(host);
  if (addresses.empty()) return std::nullopt;
  return addresses.front();
}

namespace {

// poll on one descriptor: the events seen, 0 when the wait ran out, -1 on an error. A signal that cuts the
// wait short does not end it.
int PollOne(SocketHandle s, short events, uint32_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd one{s, events, 0};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    const int wait = left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
    const int n = poll(&one, 1, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    return n == 0 ? 0 : one.revents;
  }
}

}  // namespace

int WaitReadable(SocketHandle s, uint32_t timeoutMs) {
  const int seen = PollOne(s, POLLIN, timeoutMs);
  if (seen < 0 || (seen & POLLNVAL) != 0) return -1;
  // Readable includes a closed or failed connection: the read that follows tells which, as after select.
  return seen != 0 ? 1 : 0;
}

int WaitWritable(SocketHandle s, uint32_t timeoutMs) {
  const int seen = PollOne(s, POLLOUT, timeoutMs);
  if (seen < 0 || (seen & (POLLERR | POLLNVAL)) != 0) return -1;
  if ((seen & POLLHUP) != 0 && (seen & POLLOUT) == 0) return -1;
  return seen != 0 ? 1 : 0;
}

bool SetBlocking(SocketHandle s, bool blocking) {
  const int flags = fcntl(s, F_GETFL);
  if (flags < 0) return false;
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return wanted == flags || fcntl(s, F_SETFL, wanted) == 0;
}

bool ConnectPending() { return errno == EINPROGRESS; }

long SendSome(SocketHandle s, const uint8_t* data, size_t size) {
  const size_t chunk = size > 0x10000 ? 0x10000 : size;
  for (;;) {
    const ssize_t sent = send(s, data, chunk, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return sent < 0 ? -1 : static_cast<long>(sent);
  }
}

long ReceiveSome(SocketHandle s, uint8_t* buffer, size_t capacity) {
  const size_t want = capacity > 0x10000 ? 0x10000 : capacity;
  for (;;) {
    const ssize_t got = recv(s, buffer, want, 0);
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? -1 : static_cast<long>(got);
  }
}

bool AddressInUse() { return errno == EADDRINUSE; }

void AskReceiveBuffer(SocketHandle s, int bytes) {
  // Past net.core.rmem_max only with the right to administer the network.
  if (setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes)) != 0) {
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
  }
}

bool SendDatagram(SocketHandle s, const sockaddr_in& to, const char* data, size_t size) {
  return sendto(s, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) >= 0;
}

DatagramRead ReceiveDatagram(SocketHandle s, char* buffer, size_t size, size_t& length) {
  // MSG_TRUNC: the datagram's whole length, so that one longer than the buffer shows.
  const ssize_t n = recv(s, buffer, size, MSG_DONTWAIT | MSG_TRUNC);
  if (n >= 0) {
    if (static_cast<size_t>(n) > size) return DatagramRead::Skipped;
    length = static_cast<size_t>(n);
    return DatagramRead::Read;
  }
  switch (errno) {
    case EINTR:
    case ECONNREFUSED:  // an ICMP report about an earlier send from this socket
      return DatagramRead::Skipped;
    default:  // nothing more waiting (EAGAIN), or a failure
      return DatagramRead::None;
  }
}

}  // namespace net
