// The echo client on Linux: one ICMP echo request and a wait for its answer, on a datagram ICMP socket where
// the system lets this process open one (net.ipv4.ping_group_range), else on a raw socket.
#include "network/Ping.h"

#include <time.h>
// after time.h: it declares struct timespec for this header
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "network/Sockets.h"
#include "network/portable/IcmpEcho.h"

namespace {

// Milliseconds on the steady clock, wrapping at 2^32 as the Windows tick count does.
uint32_t TickCount() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

struct EchoSocket {
  net::Socket socket;
  bool datagram = false;  // the system keeps the IP header and reports on an error queue
};

EchoSocket OpenEchoSocket() {
  EchoSocket echo;
  echo.socket.Reset(net::OpenSocket(SOCK_DGRAM, IPPROTO_ICMP));
  echo.datagram = static_cast<bool>(echo.socket);
  if (!echo.socket) echo.socket.Reset(net::OpenSocket(SOCK_RAW, IPPROTO_ICMP));
  if (!echo.socket) return echo;
  const int ttl = icmp::kRequestTimeToLive;
  setsockopt(echo.socket.Get(), IPPROTO_IP, IP_TTL, &ttl, sizeof(ttl));
  if (echo.datagram) {
    const int on = 1;
    // The time-to-live of every answer beside it, and the system's reports of failed deliveries.
    setsockopt(echo.socket.Get(), IPPROTO_IP, IP_RECVTTL, &on, sizeof(on));
    setsockopt(echo.socket.Get(), IPPROTO_IP, IP_RECVERR, &on, sizeof(on));
  }
  return echo;
}

// The time-to-live that the system reported beside a message, 0 when it reported none.
uint8_t ReportedTimeToLive(msghdr& message) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_TTL || c->cmsg_len < CMSG_LEN(sizeof(int))) {
      continue;
    }
    int ttl = 0;
    std::memcpy(&ttl, CMSG_DATA(c), sizeof(ttl));
    return static_cast<uint8_t>(ttl);
  }
  return 0;
}

// One read of a datagram ICMP socket: an answer from its queue, or, with `errors`, one report from its
// error queue, judged as the raw socket's datagrams are.
icmp::Answer ReadDatagramAnswer(net::SocketHandle s, bool errors) {
  uint8_t data[icmp::kAnswerBufferSize];
  alignas(cmsghdr) char control[512];
  iovec part{data, sizeof(data)};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  const ssize_t n = recvmsg(s, &message, errors ? MSG_ERRQUEUE | MSG_DONTWAIT : MSG_DONTWAIT);
  if (n < 0) {
    icmp::Answer none;
    // Nothing queued after all: go on waiting.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) none.kind = icmp::AnswerKind::Other;
    return none;
  }
  const uint8_t ttl = ReportedTimeToLive(message);
  if (!errors) return icmp::ClassifyMessage(data, static_cast<size_t>(n), ttl);
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
    sock_extended_err report{};
    std::memcpy(&report, CMSG_DATA(c), sizeof(report));
    if (report.ee_origin != SO_EE_ORIGIN_ICMP) break;
    // The report's own datagram is not at hand; a report that arrived had a time-to-live left.
    return icmp::ClassifyReportedRequest(report.ee_type, data, static_cast<size_t>(n), ttl != 0 ? ttl : 1);
  }
  icmp::Answer other;  // a report of the system's own (a local failure): no answer, keep waiting
  other.kind = icmp::AnswerKind::Other;
  return other;
}

}  // namespace

uint8_t EchoTimeToLive(const std::string& host, uint32_t timeoutMs) {
  const std::optional<in_addr> address = net::ResolveDestination(host);
  if (!address) return 0;
  EchoSocket echo = OpenEchoSocket();
  if (!echo.socket) return 0;  // neither kind of ICMP socket is allowed here
  const net::SocketHandle s = echo.socket.Get();

  const icmp::EchoRequest request = icmp::BuildEchoRequest(static_cast<uint16_t>(getpid()), TickCount());
  const sockaddr_in to = net::MakeAddress(*address, 0);
  if (sendto(s, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) < 0) {
    return 0;
  }

  const uint32_t start = TickCount();
  uint8_t answer[icmp::kAnswerBufferSize];
  for (;;) {
    const uint32_t left = icmp::RemainingWait(start, TickCount(), timeoutMs);
    if (left == 0) return 0;
    pollfd wait{s, POLLIN, 0};
    const int ready = poll(&wait, 1, static_cast<int>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    icmp::Answer verdict;
    if (echo.datagram) {
      // A report waits on the error queue and shows as POLLERR; answers come in order behind it.
      verdict = ReadDatagramAnswer(s, (wait.revents & POLLERR) != 0);
    } else {
      const ssize_t n = recv(s, answer, sizeof(answer), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n < 0) return 0;
      verdict = icmp::ClassifyAnswer(answer, static_cast<size_t>(n));
    }
    if (verdict.kind == icmp::AnswerKind::Accepted) return verdict.timeToLive;
    if (verdict.kind == icmp::AnswerKind::Error) return 0;
  }
}
