// UDP messaging on loopback: listeners and their "UDP_READ" events, sending, and the stop datagram.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <tlhelp32.h>
// after windows.h
#include <psapi.h>
#else
#include <dirent.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "host/lib/EmulatedHost.h"
#include "network/Sockets.h"
#include "tests/support/SocketProbe.h"
#include "tests/support/TestSupport.h"

using namespace std::string_literals;

namespace {

// "ЗАКРЫТЬ_ЦЕНТРАЛЬНУЮ" in Windows-1251.
const std::string kStopDatagram =
    "\xC7\xC0\xCA\xD0\xDB\xD2\xDC\x5F\xD6\xC5\xCD\xD2\xD0\xC0\xCB\xDC\xCD\xD3\xDE";

// "Привет" as a datagram carries it: in the system's ANSI code page, which is Windows-1251 for these tests
// under Wine and UTF-8 on Linux.
#if defined(_WIN32)
const std::string kGreeting = "\xCF\xF0\xE8\xE2\xE5\xF2";
#else
const std::string kGreeting = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
#endif

// ---- What the systems do differently: sockets, waits and the threads of this process ----
#if defined(_WIN32)
using AddressSize = int;

struct Winsock {
  Winsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Winsock() { WSACleanup(); }
};
Winsock winsock;

bool WaitReadable(net::SocketHandle s, int timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  return select(0, &readable, nullptr, nullptr, &wait) == 1;
}

int ThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  int n = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  }
  CloseHandle(snapshot);
  return n;
}

// The bytes of every heap of the process in blocks in use.
size_t HeapBytesInUse() {
  HANDLE heaps[256];
  const DWORD count = GetProcessHeaps(256, heaps);
  size_t total = 0;
  for (DWORD i = 0; i < count && i < 256; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  return total;
}

// The system's table of UDP sockets; Wine hands the Linux path through its root drive.
constexpr const char* kUdpSocketTable = "Z:\\proc\\net\\udp";
#else
using AddressSize = socklen_t;

bool WaitReadable(net::SocketHandle s, int timeoutMs) {
  pollfd wait{s, POLLIN, 0};
  return poll(&wait, 1, timeoutMs) == 1;
}

int ThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int n = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++n;
  }
  closedir(tasks);
  return n;
}

// The bytes of the C library's heap in blocks in use, small and mapped ones alike.
size_t HeapBytesInUse() { return testing_support::MemoryInUse(); }

constexpr const char* kUdpSocketTable = "/proc/net/udp";
#endif

// What the system reports for the UDP socket bound to a port on all local addresses: the bytes waiting in
// its receive queue, and the datagrams it dropped because that queue was full.
struct SocketQueue {
  bool found = false;
  unsigned long waiting = 0;
  unsigned long dropped = 0;
};

SocketQueue QueueOf(uint16_t port) {
  SocketQueue queue;
  FILE* table = std::fopen(kUdpSocketTable, "r");
  if (table == nullptr) return queue;
  char line[512];
  for (bool header = true; std::fgets(line, sizeof(line), table) != nullptr; header = false) {
    if (header) continue;
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
    std::istringstream fields(line);
    std::string field[13];
    for (std::string& f : field) fields >> f;
    if (fields.fail()) continue;
    const size_t colon = field[1].find(':');
    const size_t queues = field[4].find(':');
    if (colon == std::string::npos || queues == std::string::npos) continue;
    if (field[1].substr(0, colon) != "00000000") continue;
    if (std::strtoul(field[1].c_str() + colon + 1, nullptr, 16) != port) continue;
    queue.found = true;
    queue.waiting = std::strtoul(field[4].c_str() + queues + 1, nullptr, 16);
    queue.dropped = std::strtoul(field[12].c_str(), nullptr, 10);
    break;
  }
  std::fclose(table);
  return queue;
}

net::SocketHandle UdpSocket() { return socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP); }

// Binds the socket to the port on all local addresses (where the add-in's listeners bind), 0: any port.
bool BindAny(net::SocketHandle s, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  return bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
}

uint16_t LocalPortOf(net::SocketHandle s) {
  sockaddr_in local{};
  AddressSize size = sizeof(local);
  getsockname(s, reinterpret_cast<sockaddr*>(&local), &size);
  return ntohs(local.sin_port);
}

// A plain UDP socket of the test on 127.0.0.1.
class Peer {
 public:
  explicit Peer(uint16_t port = 0) {
    s_ = UdpSocket();
    sockaddr_in local = Address(port);
    bound_ = bind(s_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
  }
  ~Peer() { net::CloseSocket(s_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool Bound() const { return bound_; }
  net::SocketHandle Socket() const { return s_; }
  uint16_t Port() const { return LocalPortOf(s_); }
  void SendTo(uint16_t port, const std::string& bytes) const {
    sockaddr_in to = Address(port);
    ASSERT_EQ(sendto(s_, bytes.data(), static_cast<int>(bytes.size()), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof(to)),
              static_cast<int>(bytes.size()));
  }
  // The next datagram, with the port it came from.
  std::optional<std::string> Receive(int timeoutMs, uint16_t* fromPort = nullptr) const {
    if (!WaitReadable(s_, timeoutMs)) return std::nullopt;
    std::string buffer(65536, '\0');
    sockaddr_in from{};
    AddressSize fromSize = sizeof(from);
    const int n = static_cast<int>(recvfrom(s_, buffer.data(), static_cast<int>(buffer.size()), 0,
                                            reinterpret_cast<sockaddr*>(&from), &fromSize));
    if (n < 0) return std::nullopt;
    if (fromPort != nullptr) *fromPort = ntohs(from.sin_port);
    buffer.resize(static_cast<size_t>(n));
    return buffer;
  }

 private:
  static sockaddr_in Address(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  net::SocketHandle s_ = net::kNoSocket;
  bool bound_ = false;
};

// The first of `count` consecutive ports that are free at the moment, on all local addresses (where the
// add-in's listeners bind).
uint16_t FreePorts(int count) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const net::SocketHandle probe = UdpSocket();
    BindAny(probe, 0);
    const int base = LocalPortOf(probe);
    net::CloseSocket(probe);
    if (base + count > 65535) continue;
    bool free = true;
    for (int i = 0; i < count && free; ++i) {
      const net::SocketHandle s = UdpSocket();
      free = BindAny(s, static_cast<uint16_t>(base + i));
      net::CloseSocket(s);
    }
    if (free) return static_cast<uint16_t>(base);
  }
  ADD_FAILURE() << "no run of free ports";
  return 0;
}

// One host for the whole program, never destroyed: listeners live until the process ends and keep the
// add-in loaded with them. The central server is this machine; settings are read as the add-in loads.
host::EmulatedHost& Host() {
  static host::EmulatedHost* const h = [] {
    testing_support::ScopedSetting central(L"CentralServerHost", L"127.0.0.1");
    return new host::EmulatedHost();
  }();
  return *h;
}

int32_t UdpCreate(int32_t port) {
  const host::Result r = Host().Call(L"UDPCreate", {host::A(port)});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.tag, v8abi::VTYPE_I4);
  return r.integer;
}

// The data of the first "UDP_READ" event delivered after the first `from` events.
std::optional<std::wstring> UdpRead(size_t from) {
  const std::optional<host::Event> e = Host().WaitForEvent(L"UDP_READ", 10000, from);
  if (!e) return std::nullopt;
  EXPECT_EQ(e->source, L"NET_DLL");
  return e->data;
}

// The threads of this process, once the count has stayed at or below `atMost` (or has stopped changing,
// with no bound) for a moment; threads that are ending take a little while to go.
int SettledThreadCount(int atMost = -1) {
  int last = ThreadCount();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int now = ThreadCount();
    if (atMost >= 0 ? now <= atMost : now == last) return now;
    last = now;
  }
  return last;
}

// Holds the add-in's posting thread inside the host's ExternalEvent while closed: a host that takes its
// events far more slowly than they come. Counts the "UDP_READ" events that reach the host by their data.
class HostGate {
 public:
  HostGate() {
    Host().HostConnection().KeepDelivered(false);  // a flood's events are counted, not kept
    Host().HostConnection().onExternalEvent = [this](const host::Event& e) { Arrive(e); };
  }
  ~HostGate() {
    Open();
    // Nothing of the flood is left for the next case.
    for (size_t last = Total() + 1; Total() != last;) {
      last = Total();
      Host().Pump(300);
    }
    Host().HostConnection().onExternalEvent = nullptr;
    Host().HostConnection().KeepDelivered(true);
  }
  HostGate(const HostGate&) = delete;
  HostGate& operator=(const HostGate&) = delete;

  // True once an event has come in while the gate is closed.
  bool WaitHeld(int timeoutMs) {
    std::unique_lock<std::mutex> hold(lock_);
    return signal_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return held_; });
  }
  void Open() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      open_ = true;
    }
    signal_.notify_all();
  }
  size_t Arrived(const std::wstring& data) {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto found = arrived_.find(data);
    return found == arrived_.end() ? 0 : found->second;
  }
  size_t Total() {
    const std::lock_guard<std::mutex> hold(lock_);
    size_t total = 0;
    for (const auto& [data, count] : arrived_) total += count;
    return total;
  }
  std::map<std::wstring, size_t> AllArrived() {
    const std::lock_guard<std::mutex> hold(lock_);
    return arrived_;
  }

 private:
  void Arrive(const host::Event& e) {
    std::unique_lock<std::mutex> hold(lock_);
    if (e.name != L"UDP_READ") return;
    ++arrived_[e.data];
    held_ = true;
    signal_.notify_all();
    signal_.wait(hold, [this] { return open_; });
  }

  std::mutex lock_;
  std::condition_variable signal_;
  std::map<std::wstring, size_t> arrived_;
  bool held_ = false;
  bool open_ = false;
};

// Returns once the listener's socket has nothing waiting, or has stopped being drained: the reading thread
// waits for room in the add-in's queue.
void WaitSettled(uint16_t port) {
  SocketQueue last = QueueOf(port);
  for (int i = 0; i < 100 && last.waiting != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const SocketQueue now = QueueOf(port);
    if (now.waiting == last.waiting) break;
    last = now;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last reads reach the queue
}

// Sends `count` copies of the datagram to the listener on the port, no faster than its reading thread takes
// them in: a sender that outran it would have most of them dropped by the system before they are read.
void SendKeepingPace(const Peer& sender, uint16_t port, const std::string& datagram, int count) {
  constexpr unsigned long kWaitingAtMost = 1024 * 1024;
  bool standsStill = false;  // the system drops the rest, which the caller counts
  for (int i = 0; i < count; ++i) {
    if (i % 32 == 0 && !standsStill) {
      unsigned long last = 0;
      for (int quiet = 0;; ++quiet) {
        const unsigned long waiting = QueueOf(port).waiting;
        if (waiting <= kWaitingAtMost) break;
        if (waiting != last) quiet = 0;
        if (quiet == 20) {
          standsStill = true;
          break;
        }
        last = waiting;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    sender.SendTo(port, datagram);
  }
}

// What the add-in may hold of events read and not yet posted, and a margin for the rest of the process.
constexpr size_t kQueueCapBytes = 64 * 1024 * 1024;
constexpr size_t kHeldMarginBytes = 16 * 1024 * 1024;
// Twice the cap in datagrams of 8 KiB.
constexpr int kFloodDatagrams = 16384;

// StopBase before any listener exists in the process: only a process of its own can tell.
void StopBaseBeforeAnyListener() {
  Peer central(10000);
  if (!central.Bound()) std::exit(2);
  if (!Host().Call(L"StopBase").ok) std::exit(3);
  Peer other;
  other.SendTo(10000, "marker");
  std::exit(central.Receive(10000) == "marker" ? 0 : 1);
}

TEST(UdpCentralBase, StopBaseSendsNothingBeforeAnyListener) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 1: something came before the marker; 2: the test could not bind UDP port 10000 of 127.0.0.1.
  EXPECT_EXIT(StopBaseBeforeAnyListener(), testing::ExitedWithCode(0), "");
}

TEST(UdpCentralBase, StopBaseGoesFromTheLastListenersPort) {
  Peer central(10000);
  ASSERT_TRUE(central.Bound()) << "the test needs UDP port 10000 of 127.0.0.1";
  const uint16_t port = FreePorts(1);
  ASSERT_EQ(UdpCreate(port), port);
  EXPECT_TRUE(Host().Call(L"ОстановитьЦентральную").ok);
  uint16_t from = 0;
  EXPECT_EQ(central.Receive(10000, &from), kStopDatagram);
  EXPECT_EQ(from, port);
}

// A flood into a host that takes no event meanwhile: what the add-in holds stays within its queue's cap
// whatever the datagrams hold, and every datagram is either posted or counted by the system as dropped.
TEST(UdpListener, AFloodIntoASlowHostIsHeldWithinTheCapAndNothingIsLostUncounted) {
  const struct {
    const char* what;
    std::string datagram;
    std::wstring data;
  } cases[] = {
      {"a NUL after the first byte", "A\0"s + std::string(8190, 'a'), L"A"},
      {"no NUL", std::string(8192, 'b'), std::wstring(8192, L'b')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint16_t port = FreePorts(1);
    ASSERT_EQ(UdpCreate(port), port);
    ASSERT_TRUE(QueueOf(port).found) << "the system's socket table has no socket on " << port;
    HostGate gate;
    Peer sender;
    sender.SendTo(port, "gate");
    ASSERT_TRUE(gate.WaitHeld(10000));
    const size_t before = HeapBytesInUse();
    SendKeepingPace(sender, port, c.datagram, kFloodDatagrams);
    WaitSettled(port);
    const size_t held = HeapBytesInUse() - before;
    EXPECT_LE(held, kQueueCapBytes + kHeldMarginBytes) << held / 1024 << " KiB held";
    gate.Open();
    size_t accounted = 0;
    for (int i = 0; i < 500 && accounted < kFloodDatagrams; ++i) {
      Host().Pump(20);
      accounted = gate.Arrived(c.data) + QueueOf(port).dropped;
    }
    EXPECT_EQ(accounted, static_cast<size_t>(kFloodDatagrams))
        << gate.Arrived(c.data) << " posted, " << QueueOf(port).dropped << " dropped";
  }
}

// The reading thread stands still while the queue is full; a burst to another listener meanwhile, more than
// the reading thread takes from one socket each time it wakes, arrives whole once the host takes events
// again.
TEST(UdpListener, ABurstBeyondOneTurnOfReadsWhileTheReaderWaitsArrivesWhole) {
  const uint16_t flooded = FreePorts(1);
  ASSERT_EQ(UdpCreate(flooded), flooded);
  const uint16_t burst = FreePorts(1);
  ASSERT_EQ(UdpCreate(burst), burst);
  HostGate gate;
  Peer sender;
  sender.SendTo(flooded, "gate");
  ASSERT_TRUE(gate.WaitHeld(10000));
  const std::string filler(8192, 'c');
  SendKeepingPace(sender, flooded, filler, kFloodDatagrams);
  WaitSettled(flooded);
  ASSERT_GT(QueueOf(flooded).waiting, 0u) << "the reading thread still reads: the queue has no cap";
  constexpr int kBurst = 2000;  // more than the reading thread takes from one socket per wait
  for (int i = 0; i < kBurst; ++i) sender.SendTo(burst, "burst " + std::to_string(i));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  gate.Open();
  int got = 0;
  for (int round = 0; round < 500 && got < kBurst; ++round) {
    Host().Pump(20);
    got = 0;
    for (const auto& [data, count] : gate.AllArrived()) {
      if (data.rfind(L"burst ", 0) == 0) got += static_cast<int>(count);
    }
  }
  EXPECT_EQ(got, kBurst);
}

TEST(UdpListener, TurnsEachDatagramIntoAnEventOfItsTrimmedText) {
  const uint16_t port = FreePorts(1);
  ASSERT_EQ(UdpCreate(port), port);
  const std::pair<std::string, std::wstring> cases[] = {
      {"  hello \r\n", L"hello"},
      {"", L""},
      {"ab\0cd"s, L"ab"},
      {"\t" + kGreeting + " ", L"Привет"},
      {std::string(8192, 'y'), std::wstring(8192, L'y')},
  };
  Peer sender;
  for (const auto& [datagram, data] : cases) {
    const size_t from = Host().Events().size();
    sender.SendTo(port, datagram);
    EXPECT_EQ(UdpRead(from), data) << datagram.size() << " bytes";
  }
}

TEST(UdpListener, LosesADatagramLongerThanItsBufferAndGoesOn) {
  const uint16_t port = FreePorts(1);
  ASSERT_EQ(UdpCreate(port), port);
  Peer sender;
  const size_t from = Host().Events().size();
  sender.SendTo(port, std::string(8193, 'z'));
  sender.SendTo(port, "after");
  // Loopback keeps the order, so an event for the long datagram would come first.
  EXPECT_EQ(UdpRead(from), L"after");
}

TEST(UdpListener, SearchesUpwardFromABusyPortAndEveryListenerPosts) {
  const uint16_t base = FreePorts(3);
  Peer busy(base);
  ASSERT_TRUE(busy.Bound());
  EXPECT_EQ(UdpCreate(base), base + 1);
  EXPECT_EQ(Host().Call(L"UDP_Создать", {host::A(static_cast<int32_t>(base))}).integer, base + 2);
  Peer sender;
  for (int32_t port : {base + 1, base + 2, base + 1}) {
    const size_t from = Host().Events().size();
    const std::string text = "to " + std::to_string(port);
    sender.SendTo(static_cast<uint16_t>(port), text);
    EXPECT_EQ(UdpRead(from), host::FromUtf8(text));
  }
}

TEST(UdpListener, ListenersAfterTheFirstAddNoThreadAndEveryOnePosts) {
  const uint16_t first = FreePorts(1);
  ASSERT_EQ(UdpCreate(first), first);
  const int threads = SettledThreadCount();
  constexpr int kListeners = 70;  // more sockets than one wait can watch
  const uint16_t base = FreePorts(kListeners);
  for (int i = 0; i < kListeners; ++i) ASSERT_EQ(UdpCreate(base), base + i);
  EXPECT_LE(SettledThreadCount(threads), threads) << "listeners added threads";

  Peer sender;
  const size_t from = Host().Events().size();
  std::set<std::wstring> expected;
  for (int i = 0; i < kListeners; ++i) {
    const std::string text = "to " + std::to_string(base + i);
    sender.SendTo(static_cast<uint16_t>(base + i), text);
    expected.insert(host::FromUtf8(text));
  }
  std::set<std::wstring> got;
  Host().WaitForEvent(
      [&](const host::Event& e) {
        if (e.name == L"UDP_READ") got.insert(e.data);
        return got.size() == expected.size();
      },
      10000, from);
  EXPECT_EQ(got, expected);
}

TEST(UdpListener, RaisesItsSocketsReceiveBufferAsFarAsTheSystemGrants) {
  const uint16_t port = FreePorts(1);
  ASSERT_EQ(UdpCreate(port), port);
  const net::SocketHandle listener = testing_support::FindUdpSocketBoundTo(port);
  ASSERT_NE(listener, net::kNoSocket);
  // What the system grants a socket of ours that asks for 4 MiB, and what it gives one that does not ask.
  Peer plain, raised;
  const int asked = 4 * 1024 * 1024;
  setsockopt(raised.Socket(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&asked), sizeof(asked));
  const int granted = testing_support::ReceiveBufferBytes(raised.Socket());
  ASSERT_GT(granted, testing_support::ReceiveBufferBytes(plain.Socket())) << "the system raises no buffer";
  EXPECT_GE(testing_support::ReceiveBufferBytes(listener), granted);
}

TEST(UdpSend, DeliversTheMessageUntrimmedToLocalhostInAnyLetterCase) {
  Peer receiver;
  const int32_t port = receiver.Port();
  for (const wchar_t* name : {L"LOCALHOST", L"localhost", L"LocalHost", L"127.0.0.1"}) {
    const host::Result r = Host().Call(L"UDPSend", {host::A(L"  as is \r\n"), host::A(port), host::A(name)});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(receiver.Receive(10000), "  as is \r\n") << host::Utf8(name);
  }
  Host().Call(L"UDP_Сообщение", {host::A(L"Привет"), host::A(port), host::A(L"localhost")});
  EXPECT_EQ(receiver.Receive(10000), kGreeting);
}

TEST(UdpSend, AnEmptyMessageSendsNothing) {
  Peer receiver;
  const int32_t port = receiver.Port();
  EXPECT_TRUE(Host().Call(L"UDPSend", {host::A(L""), host::A(port), host::A(L"localhost")}).ok);
  Host().Call(L"UDPSend", {host::A(L"marker"), host::A(port), host::A(L"localhost")});
  EXPECT_EQ(receiver.Receive(10000), "marker");
}

}  // namespace
