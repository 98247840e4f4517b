// The echo client on Windows: one ICMP echo request on a raw socket and a wait for its answer.
#include "network/Ping.h"

#include <string>

#include "network/Sockets.h"
#include "network/portable/IcmpEcho.h"

uint8_t EchoTimeToLive(const std::string& host, uint32_t timeoutMs) {
  net::SocketSession session;
  if (!session.Started()) return 0;
  const std::optional<in_addr> address = net::ResolveDestination(host);
  if (!address) return 0;
  net::Socket s(socket(AF_INET, SOCK_RAW, IPPROTO_ICMP));
  if (!s) return 0;  // no rights for a raw socket
  const int ttl = icmp::kRequestTimeToLive;
  setsockopt(s.Get(), IPPROTO_IP, IP_TTL, reinterpret_cast<const char*>(&ttl), sizeof(ttl));

  const icmp::EchoRequest request =
      icmp::BuildEchoRequest(static_cast<uint16_t>(GetCurrentProcessId()), GetTickCount());
  const sockaddr_in to = net::MakeAddress(*address, 0);
  if (sendto(s.Get(), reinterpret_cast<const char*>(request.data()), static_cast<int>(request.size()), 0,
             reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == SOCKET_ERROR) {
    return 0;
  }

  const DWORD start = GetTickCount();
  uint8_t answer[icmp::kAnswerBufferSize];
  for (;;) {
    const uint32_t left = icmp::RemainingWait(start, GetTickCount(), timeoutMs);
    if (left == 0 || net::WaitReadable(s.Get(), left) != 1) return 0;
    const int n = recv(s.Get(), reinterpret_cast<char*>(answer), sizeof(answer), 0);
    if (n == SOCKET_ERROR) return 0;
    const icmp::Answer verdict = icmp::ClassifyAnswer(answer, static_cast<size_t>(n));
    if (verdict.kind == icmp::AnswerKind::Accepted) return verdict.timeToLive;
    if (verdict.kind == icmp::AnswerKind::Error) return 0;
  }
}
