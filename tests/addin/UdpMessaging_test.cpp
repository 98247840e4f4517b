// UDP messaging on loopback: listeners and their "UDP_READ" events, sending, and the stop datagram.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <chrono>
#include <optional>
#include <set>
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
#endif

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

int listenersStarted = 0;

int32_t UdpCreate(int32_t port) {
  ++listenersStarted;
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

TEST(UdpCentralBase, StopBaseSendsNothingBeforeAListenerThenGoesFromTheListenersPort) {
  Peer central(10000);
  ASSERT_TRUE(central.Bound()) << "the test needs UDP port 10000 of 127.0.0.1";
  if (listenersStarted == 0) {
    EXPECT_TRUE(Host().Call(L"StopBase").ok);
    Peer other;
    other.SendTo(10000, "marker");
    EXPECT_EQ(central.Receive(10000), "marker") << "StopBase sent before any UDPCreate";
  }
  const uint16_t port = FreePorts(1);
  ASSERT_EQ(UdpCreate(port), port);
  EXPECT_TRUE(Host().Call(L"ОстановитьЦентральную").ok);
  uint16_t from = 0;
  EXPECT_EQ(central.Receive(10000, &from), kStopDatagram);
  EXPECT_EQ(from, port);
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
  ++listenersStarted;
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
