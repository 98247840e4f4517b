// UDP listeners: what each UDPCreate costs the process, and how fast a listener turns datagrams into host
// events without losing any, beside a bare receive loop in the same run.
//
// Cost: address space (every reserved or committed region, summed over a walk of the whole space) and
// private bytes, before and after a run of UDPCreate calls, per call; the reference is what one waiting
// thread of the default stack size costs the same process.
//
// Rates, for 64- and 1400-byte datagrams on loopback: a sender on its own thread paces itself on the
// performance counter (spinning, so that the pace holds at any rate) and reports the rate it achieved.
// Each rate is held for kDatagramsPerRate datagrams, into the add-in's listener (counted as the host's
// loop delivers the events) and into a plain socket read by a bare loop on its own thread, with the same
// receive buffer as the listener's. The lossless sustained rate is the highest achieved rate at which every
// datagram arrived. Then a burst of kBurstDatagrams at the listener's lossless rate, with the host queue's
// refusals.
//
// UdpBench.exe [--quick]: --quick holds each rate for fewer datagrams and skips the burst.
#include <winsock2.h>
// after winsock2.h
#include <psapi.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "host/lib/EmulatedHost.h"
#include "tests/support/SocketProbe.h"

namespace {

int kDatagramsPerRate = 20000;
constexpr int kBurstDatagrams = 100000;
constexpr int kListenersMeasured = 64;
constexpr int kThreadsMeasured = 16;
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
// Target rates in datagrams per second; 0 sends as fast as the sender can.
constexpr int kRates[] = {5000, 10000, 20000, 30000, 40000, 60000, 80000, 120000, 0};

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

// ---- Cost per listener ----

struct Footprint {
  double addressSpace = 0;      // bytes reserved or committed
  double privateCommitted = 0;  // committed private regions, summed over the same walk
  double privateBytes = 0;      // the process's private bytes as the system counts them
};

Footprint Measure() {
  Footprint f;
  MEMORY_BASIC_INFORMATION m{};
  for (const char* at = nullptr; VirtualQuery(at, &m, sizeof(m)) == sizeof(m);) {
    if (m.State != MEM_FREE) f.addressSpace += static_cast<double>(m.RegionSize);
    if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE)
      f.privateCommitted += static_cast<double>(m.RegionSize);
    const char* next = static_cast<const char*>(m.BaseAddress) + m.RegionSize;
    if (next <= at) break;
    at = next;
  }
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof(counters);
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                           sizeof(counters))) {
    f.privateBytes = static_cast<double>(counters.PrivateUsage);
  }
  return f;
}

void PrintCost(const char* what, const Footprint& before, const Footprint& after, int count) {
  std::printf("  %-40s %8.1f KB address space, %7.1f KB private committed, %7.1f KB private bytes\n", what,
              (after.addressSpace - before.addressSpace) / 1024.0 / count,
              (after.privateCommitted - before.privateCommitted) / 1024.0 / count,
              (after.privateBytes - before.privateBytes) / 1024.0 / count);
}

DWORD WINAPI WaitForStop(void* stop) {
  WaitForSingleObject(static_cast<HANDLE>(stop), INFINITE);
  return 0;
}

// The reference: threads of the default stack size, each waiting; stopped and joined afterwards.
void MeasureThreads() {
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<HANDLE> threads;
  const Footprint before = Measure();
  for (int i = 0; i < kThreadsMeasured; ++i) {
    threads.push_back(CreateThread(nullptr, 0, &WaitForStop, stop, 0, nullptr));
  }
  Sleep(200);
  const Footprint after = Measure();
  SetEvent(stop);
  for (HANDLE t : threads) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  }
  CloseHandle(stop);
  PrintCost("one waiting thread (reference):", before, after, kThreadsMeasured);
}

// Returns the port of the first listener, which the rate runs use.
uint16_t MeasureListeners(host::EmulatedHost& h) {
  const uint16_t port = FreePort();
  Footprint before = Measure();
  const int32_t first = h.Call(L"UDPCreate", {host::A(static_cast<int32_t>(port))}).integer;
  Sleep(300);  // a start-up still under way would be counted as the next call's
  Footprint after = Measure();
  PrintCost("the first UDPCreate:", before, after, 1);
  before = after;
  for (int i = 0; i < kListenersMeasured; ++i) h.Call(L"UDPCreate", {host::A(static_cast<int32_t>(port))});
  Sleep(300);
  after = Measure();
  char what[64];
  std::snprintf(what, sizeof(what), "each of %d more UDPCreate calls:", kListenersMeasured);
  PrintCost(what, before, after, kListenersMeasured);
  return first == port ? port : 0;
}

// ---- Rates ----

struct Sent {
  double seconds = 0;
  double rate = 0;  // achieved, datagrams per second
};

// Sends `count` datagrams of `size` bytes to the port, datagram i at i / rate seconds after the start
// (0: no pacing). Spins on the counter: Sleep would cap the pace at the timer's resolution.
Sent SendPaced(uint16_t port, size_t size, int rate, int count) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  const std::string payload(size, 'x');
  const sockaddr_in to = Loopback(port);
  const double start = bench::Seconds();
  for (int i = 0; i < count; ++i) {
    if (rate > 0) {
      const double due = start + static_cast<double>(i) / rate;
      while (bench::Seconds() < due) YieldProcessor();
    }
    sendto(s, payload.data(), static_cast<int>(payload.size()), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof(to));
  }
  Sent sent;
  sent.seconds = bench::Seconds() - start;
  sent.rate = sent.seconds > 0 ? count / sent.seconds : 0;
  closesocket(s);
  return sent;
}

struct Run {
  Sent sent;
  int received = 0;
  size_t refused = 0;  // by the host's queue
};

// One paced run into the add-in's listener; events are counted as the host's loop delivers them.
Run ThroughListener(host::EmulatedHost& h, uint16_t port, size_t size, int rate, int count,
                    std::atomic<int>& events) {
  events = 0;
  const size_t refusedBefore = h.HostConnection().Refused();
  Run run;
  std::atomic<bool> done{false};
  std::thread sender([&] {
    run.sent = SendPaced(port, size, rate, count);
    done = true;
  });
  // Deliver while the datagrams come, then until nothing more has arrived for a while.
  int seen = -1;
  double quietSince = bench::Seconds();
  while (events < count && (!done || bench::Seconds() - quietSince < 0.5)) {
    h.Pump(2);
    if (events != seen) {
      seen = events;
      quietSince = bench::Seconds();
    }
  }
  sender.join();
  run.received = events;
  run.refused = h.HostConnection().Refused() - refusedBefore;
  return run;
}

// The reference: a plain socket with the listener's receive buffer, read by a bare loop on its own thread.
class BareLoop {
 public:
  BareLoop() {
    s_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const sockaddr_in local = Loopback(0);
    bind(s_, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
    const int bytes = kReceiveBufferBytes;
    setsockopt(s_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof(bytes));
    const DWORD slice = 100;
    setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&slice), sizeof(slice));
    reader_ = std::thread([this] {
      char buffer[8192];
      while (!stop_) {
        if (recvfrom(s_, buffer, sizeof(buffer), 0, nullptr, nullptr) >= 0) ++received_;
      }
    });
  }
  ~BareLoop() {
    stop_ = true;
    reader_.join();
    closesocket(s_);
  }
  SOCKET Socket() const { return s_; }

  Run Through(size_t size, int rate, int count) {
    received_ = 0;
    Run run;
    run.sent = SendPaced(BoundPort(s_), size, rate, count);
    int seen = -1;
    while (received_ < count && received_ != seen) {
      seen = received_;
      Sleep(500);
    }
    run.received = received_;
    return run;
  }

 private:
  SOCKET s_ = INVALID_SOCKET;
  std::thread reader_;
  std::atomic<int> received_{0};
  std::atomic<bool> stop_{false};
};

void PrintRun(const char* path, size_t size, int rate, const Run& run, int count) {
  char target[32];
  if (rate > 0) {
    std::snprintf(target, sizeof(target), "%7d/s", rate);
  } else {
    std::snprintf(target, sizeof(target), "%9s", "unpaced");
  }
  std::printf("  %4u bytes, target %s, sent at %8.0f/s: %-10s %6d of %d", static_cast<unsigned>(size), target,
              run.sent.rate, path, run.received, count);
  if (std::strcmp(path, "listener") == 0)
    std::printf(", refused by the host %u", static_cast<unsigned>(run.refused));
  std::printf("\n");
  std::fflush(stdout);
}

struct Best {
  int target = -1;      // the target of the lossless step with the highest achieved rate, -1 when none
  double achieved = 0;  // datagrams per second
};

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  if (quick) kDatagramsPerRate = 5000;
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  // Never destroyed: the listeners live until the process ends.
  host::EmulatedHost& h = *new host::EmulatedHost();
  std::atomic<int> events{0};
  // Counted as they come: a log of a million events would cost the host's thread more than the add-in.
  h.HostConnection().KeepDelivered(false);
  h.HostConnection().onDelivered = [&](const host::Event& e) {
    if (e.name == L"UDP_READ") ++events;
  };

  std::printf("Cost of a UDP listener:\n");
  MeasureThreads();
  const uint16_t port = MeasureListeners(h);
  if (port == 0) {
    std::printf("UdpBench: the first listener did not start on the port asked for\n");
    return 1;
  }

  BareLoop bare;
  const SOCKET listenerSocket = testing_support::FindUdpSocketBoundTo(port);
  std::printf("Receive buffer: listener %d bytes, bare loop %d bytes (asked for %d)\n",
              listenerSocket == INVALID_SOCKET ? 0 : testing_support::ReceiveBufferBytes(listenerSocket),
              testing_support::ReceiveBufferBytes(bare.Socket()), kReceiveBufferBytes);

  for (size_t size : {size_t{64}, size_t{1400}}) {
    Best listener, reference;
    bool listenerLost = false, referenceLost = false;
    for (int rate : kRates) {
      // Each path climbs until its first loss; the rates above that are not lossless either.
      if (!listenerLost) {
        const Run run = ThroughListener(h, port, size, rate, kDatagramsPerRate, events);
        PrintRun("listener", size, rate, run, kDatagramsPerRate);
        if (run.received == kDatagramsPerRate && run.refused == 0) {
          if (run.sent.rate > listener.achieved) listener = {rate, run.sent.rate};
        } else {
          listenerLost = true;
        }
      }
      if (!referenceLost) {
        const Run run = bare.Through(size, rate, kDatagramsPerRate);
        PrintRun("bare loop", size, rate, run, kDatagramsPerRate);
        if (run.received == kDatagramsPerRate) {
          if (run.sent.rate > reference.achieved) reference = {rate, run.sent.rate};
        } else {
          referenceLost = true;
        }
      }
      if (listenerLost && referenceLost) break;
    }
    // A path that lost nothing at any rate was held back by the sender, not by itself: its top rate is
    // a lower bound, and a ratio of two such bounds says nothing about the receivers.
    char ratio[96];
    if (!listenerLost && !referenceLost) {
      std::snprintf(ratio, sizeof(ratio), "no ratio: both kept pace with the sender at every rate");
    } else if (!listenerLost) {
      std::snprintf(ratio, sizeof(ratio), "ratio at least %.2f",
                    reference.achieved > 0 ? listener.achieved / reference.achieved : 0.0);
    } else {
      std::snprintf(ratio, sizeof(ratio), referenceLost ? "ratio %.2f" : "ratio at most %.2f",
                    reference.achieved > 0 ? listener.achieved / reference.achieved : 0.0);
    }
    std::printf(
        "UDP %u-byte datagrams on loopback, lossless sustained rate (%d datagrams each): into host events "
        "%.0f/s%s, into a bare receive loop %.0f/s%s (%s)\n",
        static_cast<unsigned>(size), kDatagramsPerRate, listener.achieved,
        !listenerLost ? " (no loss at any rate sent)" : "", reference.achieved,
        !referenceLost ? " (no loss at any rate sent)" : "", ratio);
    if (!quick && listener.target >= 0) {
      // The same burst into the bare loop shows what the system itself delivers at that pace.
      const Run run = ThroughListener(h, port, size, listener.target, kBurstDatagrams, events);
      const Run reference = bare.Through(size, listener.target, kBurstDatagrams);
      std::printf(
          "UDP %u-byte burst of %d datagrams at the listener's rate: into host events %d arrived (sent at "
          "%.0f/s), %u refused by the host's queue; into the bare loop %d arrived (sent at %.0f/s)\n",
          static_cast<unsigned>(size), kBurstDatagrams, run.received, run.sent.rate,
          static_cast<unsigned>(run.refused), reference.received, reference.sent.rate);
    }
    std::fflush(stdout);
  }
  return 0;
}
