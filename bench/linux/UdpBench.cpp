// UDP listener of the Linux build at line rate: datagrams turned into host events beside a bare recvmmsg
// loop with the same receive buffer, in the same run, at 64 and 1400 bytes on loopback.
//
// The host counts: its ExternalEvent does nothing but count the events whose data is the payload, so that
// the figure is the add-in's and not the host's. The sender is native (sendmmsg), bounded in time, and in
// datagrams too in paced runs, on threads of its own.
//
// Flood: the senders outrun both receivers, and flood them in turns of 200 ms within one run of a few
// seconds, so that both meet the same moments of a shared machine, whose pace changes from second to
// second. A receiver's rate is what reached it (host events, or the bare loop's count) over the time it was
// flooded. Each flood message is a run of datagrams that the kernel cuts up (UDP_SEGMENT): datagrams sent
// one by one each take the receiving socket's wait queue lock, where a reader waits through epoll, so a
// dozen such senders slow to the rate of the listener they flood and never outrun it. Paced: a steady rate
// for a fixed count, datagrams sent one by one; what is lost is what did not arrive. Each figure is the
// median of the runs; paced runs take turns, the listener and then the bare loop.
//
// Each flood run is a process of its own, with a host, a listener and a bare loop of its own: where the
// machine places a process's threads holds for the process's life and moves a run's ratio by a tenth or
// more, so runs in one process would measure one placement many times. Control runs, alternating with the
// listener's, put a second bare loop in the listener's place: their ratio, which two alike receivers would
// give as 1.00x on a quiet machine, shows how far apart this machine's placements set them.
//
// UdpBench [--quick] [--flood] [SIZE...]: fewer datagrams and rounds; floods only; only the datagram sizes
// named.
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "binding/portable/NativeAbi.h"
#include "host/lib/EmulatedHost.h"
#include "tests/support/SocketProbe.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;  // what the listener asks for
constexpr int kBatch = 64;                            // datagrams per recvmmsg
constexpr int kReadSize = 8192;
constexpr int kFloodSenders = 4;              // together they outrun either receiver
constexpr size_t kFloodMessageBytes = 60000;  // a flood message's datagrams, within a UDP datagram's size
constexpr int kSegmentsAtMost = 64;           // what the kernel cuts one message into, at most
constexpr int kPacedRate = 400000;
constexpr int kPacedSenders = 4;
constexpr double kPacedSecondsAtMost = 60;

constexpr double kTurnSeconds = 0.2;  // a receiver's turn in a flood
int floodTurns = 10;                  // each receiver's turns in one flood
int paced = 1200000;                  // datagrams per paced run (3 s at 400k/s)
int floodRuns = 11;
constexpr int kPacedRounds = 5;
int rounds = kPacedRounds;  // paced
bool floodsOnly = false;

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
v8abi::WChar payloadUnit = 'x';

bool V8_CALL CountEvent(v8abi::Iface, v8abi::WChar*, v8abi::WChar*, v8abi::WChar* data) {
  if (data != nullptr && data[0] == payloadUnit) {
    hostEvents.fetch_add(1, std::memory_order_relaxed);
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
    }
  }
  int s_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
};

// ---- Senders ----

bool KernelCutsMessages() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  const int perSegment = 64;
  const bool cuts = setsockopt(s, SOL_UDP, UDP_SEGMENT, &perSegment, sizeof(perSegment)) == 0;
  close(s);
  return cuts;
}

// A socket that sends to the loopback port; with a segment size, each message goes as datagrams of it.
int SenderTo(uint16_t port, int segmentBytes) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in to = Loopback(port);
  connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  if (segmentBytes > 0) setsockopt(s, SOL_UDP, UDP_SEGMENT, &segmentBytes, sizeof(segmentBytes));
  return s;
}

// Small batches: a paced run's pace holds within a few microseconds, and a flood's batch of messages is
// already hundreds of datagrams.
constexpr int kSendBatch = 8;

// Messages that all send `payload`; each points at the slot, so a batch stays where it was made.
struct SendBatch {
  SendBatch(const SendBatch&) = delete;
  explicit SendBatch(const std::string& payload) : slot{const_cast<char*>(payload.data()), payload.size()} {
    for (mmsghdr& m : messages) {
      m = mmsghdr{};
      m.msg_hdr.msg_iov = &slot;
      m.msg_hdr.msg_iovlen = 1;
    }
  }
  iovec slot;
  mmsghdr messages[kSendBatch];
};

struct Flood {
  double tested = 0, bare = 0;  // datagrams a second while flooded: the receiver measured, the bare loop
  double sent = 0;              // the senders' rate, both receivers together
};

// Waits until nothing more arrives for a moment.
template <typename Count>
void Settle(Count count) {
  long seen = -1;
  while (count() != seen) {
    seen = count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

// Senders flood the receiver tested (at `port`, its count `arrived`) and the bare loop in turns; the count
// arrived at each, over its turns' time.
template <typename Count>
Flood FloodInTurns(uint16_t port, Count arrived, BareLoop& bare, size_t size) {
  const long before = arrived();
  bare.received = 0;
  // How many datagrams of `size` bytes one message carries.
  const int segments =
      static_cast<int>(std::max<size_t>(1, std::min<size_t>(kSegmentsAtMost, kFloodMessageBytes / size)));
  const std::string payload(size * static_cast<size_t>(segments), 'x');
  const Clock::time_point start = Clock::now();
  const double seconds = 2 * floodTurns * kTurnSeconds;
  std::atomic<long> sent{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kFloodSenders; ++t) {
    senders.emplace_back([&] {
      const int to[2] = {SenderTo(port, static_cast<int>(size)),
                         SenderTo(bare.Port(), static_cast<int>(size))};
      SendBatch batch(payload);
      long done = 0;
      for (double at = 0; at < seconds; at = SecondsSince(start)) {
        const int turn = static_cast<int>(at / kTurnSeconds);
        const int r = sendmmsg(to[turn % 2], batch.messages, kSendBatch, 0);
        if (r > 0) done += static_cast<long>(r) * segments;
      }
      sent.fetch_add(done);
      close(to[0]);
      close(to[1]);
    });
  }
  for (std::thread& t : senders) t.join();
  Flood f;
  f.sent = sent / SecondsSince(start);
  Settle([&] { return arrived() + bare.received; });
  const double flooded = floodTurns * kTurnSeconds;
  f.tested = static_cast<double>(arrived() - before) / flooded;
  f.bare = bare.received / flooded;
  return f;
}

struct PacedRun {
  long sent = 0, arrived = 0;
  double rate = 0;  // the pace the senders kept
};

// kPacedSenders senders share `count` datagrams of `size` bytes to the port, datagram i of all due at
// i / kPacedRate seconds (each thread its share of the rate), stopping at kPacedSecondsAtMost whatever is
// left; then what arrived, once nothing more does.
template <typename Count>
PacedRun Paced(uint16_t port, size_t size, long count, Count arrived) {
  const std::string payload(size, 'x');
  const Clock::time_point start = Clock::now();
  std::atomic<long> sent{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kPacedSenders; ++t) {
    senders.emplace_back([&] {
      const int to = SenderTo(port, 0);
      SendBatch batch(payload);
      const long share = count / kPacedSenders;
      const double perThread = static_cast<double>(kPacedRate) / kPacedSenders;
      long done = 0;
      while (done < share && SecondsSince(start) < kPacedSecondsAtMost) {
        while (SecondsSince(start) < static_cast<double>(done) / perThread) {
        }
        const int r =
            sendmmsg(to, batch.messages, static_cast<unsigned>(std::min<long>(kSendBatch, share - done)), 0);
        if (r > 0) done += r;
      }
      sent.fetch_add(done);
      close(to);
    });
  }
  for (std::thread& t : senders) t.join();
  PacedRun run;
  run.sent = sent;
  run.rate = run.sent / SecondsSince(start);
  Settle(arrived);
  run.arrived = arrived();
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// What one process of runs works with: a counting host with a listener, and the bare loop.
struct Receivers {
  host::EmulatedHost& emulated = *new host::EmulatedHost();  // never destroyed: the listener lives on
  uint16_t port = FreePort();
  bool listening = false;
  BareLoop bare;
  Receivers() {
    CountEventsOnly(emulated);
    listening = emulated.Call(L"UDPCreate", {host::A(static_cast<int32_t>(port))}).integer == port;
    if (!listening) std::printf("UdpBench: the listener did not start on the port asked for\n");
  }
};

// Runs `measure` in a child process and gives back the Result it wrote, false when there is none. The
// child ends with _exit once it has written: its listener's threads run until then, as in a host's
// process, and nothing of the parent's is flushed twice.
template <typename Result, typename Measure>
bool InChildProcess(Result& result, Measure measure) {
  static_assert(std::is_trivially_copyable_v<Result>, "written through a pipe as it lies");
  std::fflush(stdout);
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    const Result made = measure();
    std::fflush(stdout);
    const bool written = write(pipeEnds[1], &made, sizeof made) == static_cast<ssize_t>(sizeof made);
    _exit(written ? 0 : 1);
  }
  close(pipeEnds[1]);
  bool got = false;
  if (child > 0) {
    got = read(pipeEnds[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    waitpid(child, nullptr, 0);
  }
  close(pipeEnds[0]);
  return got;
}

struct FloodRun {
  Flood flood;
  bool measured = false;
};

struct PacedRounds {
  double lostOurs[kPacedRounds] = {}, lostReference[kPacedRounds] = {};
  bool measured = false;
};

void ReportBuffers(Receivers& r) {
  const int listener = testing_support::FindUdpSocketBoundTo(r.port);
  std::printf("Receive buffer: listener %d bytes, bare loop %d bytes (asked for %d); %u cores\n",
              listener < 0 ? 0 : testing_support::ReceiveBufferBytes(listener),
              testing_support::ReceiveBufferBytes(r.bare.Socket()), kReceiveBufferBytes,
              std::thread::hardware_concurrency());
}

// One flood run in a process of its own, false when it measured nothing. A control run floods a second
// bare loop in the listener's place: how far apart two alike receivers come out shows what this
// benchmark can tell apart.
bool FloodRunInChild(size_t size, bool control, bool reportBuffers, Flood& flood) {
  FloodRun made;
  const bool ran = InChildProcess(made, [&] {
    FloodRun f;
    if (control) {
      BareLoop twin;
      BareLoop bare;
      f.flood = FloodInTurns(
          twin.Port(), [&] { return twin.received.load(); }, bare, size);
      f.measured = true;
      return f;
    }
    Receivers r;
    if (!r.listening) return f;
    if (reportBuffers) ReportBuffers(r);
    f.flood = FloodInTurns(
        r.port, [] { return hostEvents.load(); }, r.bare, size);
    f.measured = true;
    return f;
  });
  flood = made.flood;
  return ran && made.measured;
}

// The runs of one kind, for their medians.
struct FloodFigures {
  std::vector<double> tested, bare, ratio, sendRate;
  void Add(const Flood& f) {
    tested.push_back(f.tested);
    bare.push_back(f.bare);
    ratio.push_back(f.bare > 0 ? f.tested / f.bare : 0);
    sendRate.push_back(f.sent);
  }
};

PacedRounds PacedInTurns(Receivers& r, size_t size) {
  PacedRounds p;
  for (int round = 0; round < rounds; ++round) {
    hostEvents = 0;
    const PacedRun ourRun = Paced(r.port, size, paced, [] { return hostEvents.load(); });
    p.lostOurs[round] = static_cast<double>(ourRun.sent - ourRun.arrived);
    r.bare.received = 0;
    const PacedRun bareRun = Paced(r.bare.Port(), size, paced, [&] { return r.bare.received.load(); });
    p.lostReference[round] = static_cast<double>(bareRun.sent - bareRun.arrived);
    std::printf(
        "  %4zu B paced at %d/s, round %d (sent at %.0f/s): listener lost %.0f of %ld, bare loop %.0f of "
        "%ld\n",
        size, kPacedRate, round + 1, ourRun.rate, p.lostOurs[round], ourRun.sent, p.lostReference[round],
        bareRun.sent);
    std::fflush(stdout);
  }
  p.measured = true;
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      floodTurns = 4;
      paced = 400000;
      floodRuns = 1;
      rounds = 1;
    } else if (std::strcmp(argv[i], "--flood") == 0) {
      floodsOnly = true;
    } else {
      sizes.push_back(static_cast<size_t>(std::atoi(argv[i])));
    }
  }
  if (sizes.empty()) sizes = {64, 1400};
  if (!KernelCutsMessages()) {
    std::printf("UdpBench: this kernel does not cut a message into datagrams (UDP_SEGMENT, Linux 4.18)\n");
    return 1;
  }
  // This process starts no thread of its own: each run's process is forked from one that has none.
  bool reported = false;
  for (size_t size : sizes) {
    // The listener's runs and the control runs alternate, so that both meet the same stretch of the
    // machine's pace.
    FloodFigures ours, control;
    for (int run = 0; run < floodRuns; ++run) {
      Flood f;
      if (!FloodRunInChild(size, false, !reported, f)) return 1;
      reported = true;
      ours.Add(f);
      std::printf("  %4zu B flood, run %d (sent at %.0f/s): listener %.0f/s, bare loop %.0f/s: %.2fx\n", size,
                  run + 1, f.sent, f.tested, f.bare, ours.ratio.back());
      if (!FloodRunInChild(size, true, false, f)) return 1;
      control.Add(f);
      std::printf(
          "  %4zu B control, run %d (sent at %.0f/s): second bare loop %.0f/s, bare loop %.0f/s: %.2fx\n",
          size, run + 1, f.sent, f.tested, f.bare, control.ratio.back());
      std::fflush(stdout);
    }
    std::sort(ours.ratio.begin(), ours.ratio.end());
    std::sort(control.ratio.begin(), control.ratio.end());
    std::printf(
        "UDP %zu-byte flood (median of %d runs, a process each, of %d turns of %.0f ms each, senders at "
        "%.0f/s): into host events %.0f/s, bare recvmmsg loop %.0f/s: %.2fx (runs %.2f-%.2fx)\n",
        size, floodRuns, floodTurns, kTurnSeconds * 1000, Median(ours.sendRate), Median(ours.tested),
        Median(ours.bare), Median(ours.ratio), ours.ratio.front(), ours.ratio.back());
    std::printf(
        "UDP %zu-byte flood, control (the same runs with a second bare loop in the listener's place): "
        "%.2fx (runs %.2f-%.2fx)\n",
        size, Median(control.ratio), control.ratio.front(), control.ratio.back());
    if (floodsOnly) continue;

    const auto pacedRounds = [&] {
      Receivers r;
      return r.listening ? PacedInTurns(r, size) : PacedRounds();
    };
    PacedRounds p;
    if (!InChildProcess(p, pacedRounds) || !p.measured) return 1;
    std::printf(
        "UDP %zu-byte paced at %d/s, %d datagrams (median of %d): lost into host events %.0f, bare "
        "recvmmsg loop %.0f\n",
        size, kPacedRate, paced, rounds, Median({p.lostOurs, p.lostOurs + rounds}),
        Median({p.lostReference, p.lostReference + rounds}));
    std::fflush(stdout);
  }
  return 0;
}
