// How fast a UDP listener turns datagrams into host events without losing any, for 64- and 1400-byte
// messages on loopback, beside a bare receive loop on a plain socket in the same run. Each rate is held
// for a fixed number of datagrams; the figure is the highest rate at which every one arrived.
#include <winsock2.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "bench/BenchSupport.h"
#include "host/lib/EmulatedHost.h"

namespace {

constexpr int kDatagrams = 2000;
constexpr int kRates[] = {500, 1000, 2000, 3000, 5000, 8000, 12000, 20000, 40000, 80000};

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

uint16_t BoundPort(SOCKET s) {
  sockaddr_in a{};
  int size = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
  return ntohs(a.sin_port);
}

// Sends kDatagrams datagrams of `size` bytes to the port, paced to `rate` per second; the seconds taken.
double SendPaced(uint16_t port, size_t size, int rate) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  const std::string payload(size, 'x');
  const sockaddr_in to = Loopback(port);
  const double start = bench::Seconds();
  for (int i = 0; i < kDatagrams; ++i) {
    // Ahead of the schedule: yield for a millisecond rather than spin, the receiver needs the CPU.
    while (bench::Seconds() - start < static_cast<double>(i) / rate) Sleep(1);
    sendto(s, payload.data(), static_cast<int>(payload.size()), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof(to));
  }
  const double took = bench::Seconds() - start;
  closesocket(s);
  return took;
}

// Received count of one paced run into the add-in's listener (events delivered by the host's loop).
int ThroughListener(host::EmulatedHost& h, uint16_t port, size_t size, int rate, std::atomic<int>& events) {
  events = 0;
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    SendPaced(port, size, rate);
    sent = true;
  });
  // Deliver while the datagrams come, then until nothing more has arrived for a while.
  int seen = -1;
  double quietSince = bench::Seconds();
  while (events < kDatagrams && (!sent || bench::Seconds() - quietSince < 0.3)) {
    h.Pump(5);
    if (events != seen) {
      seen = events;
      quietSince = bench::Seconds();
    }
  }
  sender.join();
  return events;
}

// Received count of one paced run into a plain socket read by a bare loop on its own thread.
int ThroughBareLoop(size_t size, int rate) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  const sockaddr_in local = Loopback(0);
  bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
  std::atomic<int> received{0};
  std::atomic<bool> stop{false};
  const DWORD slice = 100;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&slice), sizeof(slice));
  std::thread reader([&] {
    char buffer[8192];
    while (!stop) {
      if (recvfrom(s, buffer, sizeof(buffer), 0, nullptr, nullptr) >= 0) ++received;
    }
  });
  SendPaced(BoundPort(s), size, rate);
  int seen = -1;
  while (received < kDatagrams && received != seen) {
    seen = received;
    Sleep(300);
  }
  stop = true;
  reader.join();
  closesocket(s);
  return received;
}

// A free port on all local addresses.
uint16_t FreePort() {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof(any));
  const uint16_t port = BoundPort(s);
  closesocket(s);
  return port;
}

}  // namespace

int main() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  // Never destroyed: the listener lives until the process ends.
  host::EmulatedHost& h = *new host::EmulatedHost();
  std::atomic<int> events{0};
  h.HostConnection().onDelivered = [&](const host::Event& e) {
    if (e.name == L"UDP_READ") ++events;
  };
  const uint16_t port = FreePort();
  if (h.Call(L"UDPCreate", {host::A(static_cast<int32_t>(port))}).integer != port) {
    std::printf("UdpBench: the listener did not start on %u\n", port);
    return 1;
  }
  for (size_t size : {size_t{64}, size_t{1400}}) {
    int listenerBest = 0, bareBest = 0;
    for (int rate : kRates) {
      const int viaListener = ThroughListener(h, port, size, rate, events);
      const int viaBare = ThroughBareLoop(size, rate);
      std::printf(
          "  %4u bytes at %6d/s: listener events %4d of %d, bare loop %4d of %d, refused by host %u\n",
          static_cast<unsigned>(size), rate, viaListener, kDatagrams, viaBare, kDatagrams,
          static_cast<unsigned>(h.HostConnection().Refused()));
      if (viaListener == kDatagrams) listenerBest = rate;
      if (viaBare == kDatagrams) bareBest = rate;
    }
    std::printf(
        "UDP %u-byte messages on loopback: no loss up to %d datagrams/s into host events, %d/s into a "
        "bare receive loop (rates tried up to %d/s, %d datagrams each)\n",
        static_cast<unsigned>(size), listenerBest, bareBest, kRates[std::size(kRates) - 1], kDatagrams);
  }
  std::fflush(stdout);
  return 0;
}
