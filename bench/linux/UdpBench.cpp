// UDP listener of the Linux build at line rate: datagrams turned into host events beside a bare recvmmsg
// loop with the same receive buffer, in the same run, at 64 and 1400 bytes on loopback.
//
// The host counts: its ExternalEvent does nothing but count the events whose data is the payload, so that
// the figure is the add-in's and not the host's. The sender is native (sendmmsg), bounded in datagrams and
// in time, on threads of its own.
//
// Flood: the senders outrun both receivers; the rate is what reached the receiver (host events, or the bare
// loop's count) over the time from the first send to the last arrival. Paced: a steady rate for a fixed
// count; what is lost is what did not arrive. Each figure is the median of the rounds, the listener and the
// bare loop taking turns.
//
// UdpBench [--quick] [SIZE...]: fewer datagrams and rounds; only the datagram sizes named.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "binding/portable/NativeAbi.h"
#include "host/lib/EmulatedHost.h"
#include "tests/support/SocketProbe.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;  // what the listener asks for
constexpr int kBatch = 64;                            // datagrams per sendmmsg and per recvmmsg
constexpr int kReadSize = 8192;
constexpr int kSenders = 6;  // flood threads: together they outrun either receiver
constexpr int kPacedRate = 400000;
constexpr int kPacedSenders = 4;

int flood = 2000000;  // datagrams per flood, all senders together
int paced = 1200000;  // datagrams per paced run (3 s at 400k/s)
int rounds = 5;
constexpr double kFloodSecondsAtMost = 4.0;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

uint16_t FreePort() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof(any));
  socklen_t size = sizeof(any);
  getsockname(s, reinterpret_cast<sockaddr*>(&any), &size);
  close(s);
  return ntohs(any.sin_port);
}

// ---- The counting host ----

std::atomic<long> hostEvents{0};
std::atomic<long> lastArrivalNs{0};  // since the clock's epoch
v8abi::WChar payloadUnit = 'x';

bool V8_CALL CountEvent(v8abi::Iface, v8abi::WChar*, v8abi::WChar*, v8abi::WChar* data) {
  if (data != nullptr && data[0] == payloadUnit) {
    hostEvents.fetch_add(1, std::memory_order_relaxed);
    lastArrivalNs.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  return true;
}

v8abi::ConnectionTable countingTable;

// The host's connection answers ExternalEvent with CountEvent from now on.
void CountEventsOnly(host::EmulatedHost& h) {
  void* connection = h.HostConnection().Interface();
  countingTable = v8abi::TableOf<v8abi::ConnectionTable>(connection);
  countingTable.ExternalEvent = &CountEvent;
  *static_cast<const v8abi::ConnectionTable**>(connection) = &countingTable;
}

// ---- The bare loop ----

class BareLoop {
 public:
  BareLoop() {
    s_ = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in local = Loopback(0);
    bind(s_, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
    const int bytes = kReceiveBufferBytes;
    setsockopt(s_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    timeval slice{0, 100000};
    setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof(slice));
    reader_ = std::thread([this] { Read(); });
  }
  ~BareLoop() {
    stop_ = true;
    reader_.join();
    close(s_);
  }
  int Socket() const { return s_; }
  uint16_t Port() const {
    sockaddr_in a{};
    socklen_t size = sizeof(a);
    getsockname(s_, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
  }
  std::atomic<long> received{0};
  std::atomic<long> lastArrivalNs{0};

 private:
  void Read() {
    std::vector<char> buffers(static_cast<size_t>(kBatch) * kReadSize);
    iovec slots[kBatch];
    mmsghdr messages[kBatch];
    for (int i = 0; i < kBatch; ++i) {
      slots[i] = {buffers.data() + static_cast<size_t>(i) * kReadSize, kReadSize};
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_iov = &slots[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    while (!stop_) {
      const int n = recvmmsg(s_, messages, kBatch, MSG_WAITFORONE, nullptr);
      if (n <= 0) continue;
      long counted = 0;
      for (int i = 0; i < n; ++i) counted += buffers[static_cast<size_t>(i) * kReadSize] == 'x';
      received.fetch_add(counted, std::memory_order_relaxed);
      lastArrivalNs.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }
  }
  int s_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
};

// ---- Senders ----

struct Sent {
  long datagrams = 0;
  Clock::time_point start;
  double seconds = 0;
};

// `threads` senders share `count` datagrams of `size` bytes to the port; with a rate, datagram i of all is
// due at i / rate seconds (each thread its share of the rate), else as fast as sendmmsg goes. Stops at
// `limit` seconds whatever is left.
Sent Send(uint16_t port, size_t size, long count, int rate, int threads, double limit) {
  const std::string payload(size, 'x');
  const sockaddr_in to = Loopback(port);
  std::atomic<long> sent{0};
  Sent result;
  result.start = Clock::now();
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&, t] {
      const int s = socket(AF_INET, SOCK_DGRAM, 0);
      connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
      iovec slot{const_cast<char*>(payload.data()), payload.size()};
      mmsghdr messages[kBatch];
      for (mmsghdr& m : messages) {
        m = mmsghdr{};
        m.msg_hdr.msg_iov = &slot;
        m.msg_hdr.msg_iovlen = 1;
      }
      const long share = count / threads + (t < count % threads ? 1 : 0);
      // Paced runs send in small batches so that the pace holds within a few microseconds.
      const int batch = rate > 0 ? 8 : kBatch;
      const double perThread = rate > 0 ? static_cast<double>(rate) / threads : 0;
      long done = 0;
      while (done < share) {
        if (perThread > 0) {
          const double due = static_cast<double>(done) / perThread;
          while (SecondsSince(result.start) < due) {
          }
        }
        if ((done & 4095) == 0 && SecondsSince(result.start) > limit) break;
        const int n = static_cast<int>(std::min<long>(batch, share - done));
        const int r = sendmmsg(s, messages, static_cast<unsigned>(n), 0);
        if (r > 0) done += r;
      }
      sent.fetch_add(done);
      close(s);
    });
  }
  for (std::thread& t : senders) t.join();
  result.datagrams = sent;
  result.seconds = SecondsSince(result.start);
  return result;
}

struct Arrived {
  long count = 0;
  double seconds = 0;  // from the first send to the last arrival
};

// Waits until nothing more arrives for a moment.
template <typename Count, typename Last>
Arrived Settle(const Sent& sent, Count count, Last last) {
  long seen = -1;
  while (count() != seen) {
    seen = count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  Arrived a;
  a.count = count();
  const Clock::time_point at{Clock::duration(last())};
  a.seconds = a.count > 0 ? std::chrono::duration<double>(at - sent.start).count() : 0;
  return a;
}

Arrived ThroughListener(uint16_t port, size_t size, long count, int rate, int threads, double limit,
                        Sent& sent) {
  hostEvents = 0;
  lastArrivalNs = 0;
  sent = Send(port, size, count, rate, threads, limit);
  return Settle(
      sent, [] { return hostEvents.load(); }, [] { return lastArrivalNs.load(); });
}

Arrived ThroughBareLoop(BareLoop& bare, size_t size, long count, int rate, int threads, double limit,
                        Sent& sent) {
  bare.received = 0;
  bare.lastArrivalNs = 0;
  sent = Send(bare.Port(), size, count, rate, threads, limit);
  return Settle(
      sent, [&] { return bare.received.load(); }, [&] { return bare.lastArrivalNs.load(); });
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      flood = 1000000;
      paced = 400000;
      rounds = 1;
    } else {
      sizes.push_back(static_cast<size_t>(std::atoi(argv[i])));
    }
  }
  if (sizes.empty()) sizes = {64, 1400};
  // Never destroyed: the listeners live until the process ends.
  host::EmulatedHost& h = *new host::EmulatedHost();
  CountEventsOnly(h);
  const uint16_t port = FreePort();
  if (h.Call(L"UDPCreate", {host::A(static_cast<int32_t>(port))}).integer != port) {
    std::printf("UdpBench: the listener did not start on the port asked for\n");
    return 1;
  }
  BareLoop bare;
  const int listener = testing_support::FindUdpSocketBoundTo(port);
  std::printf("Receive buffer: listener %d bytes, bare loop %d bytes (asked for %d); %u cores\n",
              listener < 0 ? 0 : testing_support::ReceiveBufferBytes(listener),
              testing_support::ReceiveBufferBytes(bare.Socket()), kReceiveBufferBytes,
              std::thread::hardware_concurrency());

  for (size_t size : sizes) {
    std::vector<double> ours, reference, sendRate;
    for (int round = 0; round < rounds; ++round) {
      Sent sent;
      const Arrived a = ThroughListener(port, size, flood, 0, kSenders, kFloodSecondsAtMost, sent);
      ours.push_back(a.seconds > 0 ? a.count / a.seconds : 0);
      sendRate.push_back(sent.datagrams / sent.seconds);
      std::printf("  %4zu B flood, round %d: listener %ld of %ld arrived, %.0f/s (sent at %.0f/s)\n", size,
                  round + 1, a.count, sent.datagrams, ours.back(), sendRate.back());
      const Arrived b = ThroughBareLoop(bare, size, flood, 0, kSenders, kFloodSecondsAtMost, sent);
      reference.push_back(b.seconds > 0 ? b.count / b.seconds : 0);
      sendRate.push_back(sent.datagrams / sent.seconds);
      std::printf("  %4zu B flood, round %d: bare loop %ld of %ld arrived, %.0f/s (sent at %.0f/s)\n", size,
                  round + 1, b.count, sent.datagrams, reference.back(), sendRate.back());
      std::fflush(stdout);
    }
    std::printf(
        "UDP %zu-byte flood (median of %d, senders at %.0f/s): into host events %.0f/s, bare recvmmsg loop "
        "%.0f/s: %.2fx\n",
        size, rounds, Median(sendRate), Median(ours), Median(reference),
        Median(reference) > 0 ? Median(ours) / Median(reference) : 0);

    std::vector<double> lostOurs, lostReference;
    double achieved = 0;
    for (int round = 0; round < rounds; ++round) {
      Sent sent;
      const Arrived a = ThroughListener(port, size, paced, kPacedRate, kPacedSenders, 60, sent);
      lostOurs.push_back(static_cast<double>(sent.datagrams - a.count));
      achieved = sent.datagrams / sent.seconds;
      const Arrived b = ThroughBareLoop(bare, size, paced, kPacedRate, kPacedSenders, 60, sent);
      lostReference.push_back(static_cast<double>(sent.datagrams - b.count));
      std::printf(
          "  %4zu B paced at %d/s, round %d (sent at %.0f/s): listener lost %.0f of %ld, bare loop %.0f\n",
          size, kPacedRate, round + 1, achieved, lostOurs.back(), sent.datagrams, lostReference.back());
      std::fflush(stdout);
    }
    std::printf(
        "UDP %zu-byte paced at %d/s, %d datagrams (median of %d): lost into host events %.0f, bare "
        "recvmmsg loop %.0f\n",
        size, kPacedRate, paced, rounds, Median(lostOurs), Median(lostReference));
    std::fflush(stdout);
  }
  return 0;
}
