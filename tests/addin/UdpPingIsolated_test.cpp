// Broadcast, ping answers that come late, wrong or not at all, and names that do not resolve. These
// must never reach the machine's own interfaces, so they run only inside the network that
// tests/addin/UdpPingIsolated.sh builds (loopback and 10.213.0.1/24 to a far end that answers as its address
// says); elsewhere they are skipped. On Linux the script runs the program once for each kind of ICMP socket
// that the system may leave Ping (V8UZI_ISOLATED_ICMP: datagram, raw or none).
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <iphlpapi.h>
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#endif

#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host/lib/EmulatedHost.h"

namespace {

bool IsTestNetworkAddress(const std::string& address) {
  return address == "0.0.0.0" || address.rfind("127.", 0) == 0 || address.rfind("10.213.0.", 0) == 0;
}

// Every IPv4 address of this machine on loopback or on the test link; false when any other shows up.
#if defined(_WIN32)
bool OnlyTheTestNetwork(std::string& found) {
  using GetAdaptersInfoFn = ULONG(WINAPI*)(PIP_ADAPTER_INFO, PULONG);
  HMODULE iphlpapi = LoadLibraryW(L"iphlpapi.dll");
  if (iphlpapi == nullptr) return false;
  auto getAdaptersInfo = reinterpret_cast<GetAdaptersInfoFn>(GetProcAddress(iphlpapi, "GetAdaptersInfo"));
  bool ok = false;
  ULONG size = 0;
  if (getAdaptersInfo != nullptr && getAdaptersInfo(nullptr, &size) == ERROR_BUFFER_OVERFLOW) {
    std::vector<char> buffer(size);
    auto* adapters = reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data());
    if (getAdaptersInfo(adapters, &size) == NO_ERROR) {
      ok = true;
      for (auto* a = adapters; a != nullptr; a = a->Next) {
        for (auto* ip = &a->IpAddressList; ip != nullptr; ip = ip->Next) {
          const std::string address = ip->IpAddress.String;
          found += address + " ";
          if (!IsTestNetworkAddress(address)) ok = false;
        }
      }
    }
  }
  FreeLibrary(iphlpapi);
  return ok;
}
#else
bool OnlyTheTestNetwork(std::string& found) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return false;
  bool ok = true;
  for (const ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof(text));
    found += std::string(text) + " ";
    if (!IsTestNetworkAddress(text)) ok = false;
  }
  freeifaddrs(all);
  return ok;
}
#endif

// Whether Ping can open an ICMP socket at all here: only the Linux run without one says it cannot.
bool PingHasASocket() {
  const char* kind = std::getenv("V8UZI_ISOLATED_ICMP");
  return kind == nullptr || std::string(kind) != "none";
}

class Isolated : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* flag = std::getenv("V8UZI_ISOLATED_NETWORK");
    if (flag == nullptr || std::string(flag) != "1") {
      GTEST_SKIP() << "runs only inside the network of tests/addin/UdpPingIsolated.sh";
    }
    std::string found;
    ASSERT_TRUE(OnlyTheTestNetwork(found)) << "refusing to send: this machine has addresses " << found;
  }

  // One host for the program, never destroyed: listeners live until the process ends.
  static host::EmulatedHost& Host() {
    static host::EmulatedHost* const h = new host::EmulatedHost();
    return *h;
  }

  static std::optional<std::wstring> NextUdpRead(size_t from) {
    const std::optional<host::Event> e = Host().WaitForEvent(L"UDP_READ", 10000, from);
    if (!e) return std::nullopt;
    return e->data;
  }
};

// The default listener on 8050 hears broadcasts, which the system also loops back to this machine.
class UdpBroadcast : public Isolated {
 protected:
  void SetUp() override {
    Isolated::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    static const int32_t port = Host().Call(L"UDPCreate").integer;
    ASSERT_EQ(port, 8050);
  }
};

TEST_F(UdpBroadcast, AllDefaultsBroadcastNilMessageToPort8050) {
  const size_t from = Host().Events().size();
  EXPECT_TRUE(Host().Call(L"UDPSend").ok);
  EXPECT_EQ(NextUdpRead(from), L"nil_message");
}

TEST_F(UdpBroadcast, ABlankHostBroadcasts) {
  for (const wchar_t* blank : {L"", L"   ", L"\t"}) {
    const size_t from = Host().Events().size();
    Host().Call(L"UDP_Сообщение", {host::A(L"to every workstation"), host::A(8050), host::A(blank)});
    EXPECT_EQ(NextUdpRead(from), L"to every workstation");
  }
}

TEST_F(UdpBroadcast, AnEmptyMessageOrAnUnresolvableHostSendsNothing) {
  const size_t from = Host().Events().size();
  EXPECT_TRUE(Host().Call(L"UDPSend", {host::A(L""), host::A(8050), host::A(L"")}).ok);
  EXPECT_TRUE(Host().Call(L"UDPSend", {host::A(L""), host::A(8050), host::A(L"10.213.0.2")}).ok);
  EXPECT_TRUE(
      Host().Call(L"UDPSend", {host::A(L"never sent"), host::A(8050), host::A(L"no-such-host.invalid")}).ok);
  Host().Call(L"UDPSend", {host::A(L"marker"), host::A(8050), host::A(L"")});
  EXPECT_EQ(NextUdpRead(from), L"marker");
}

struct PingCase {
  const wchar_t* host;
  std::optional<int32_t> timeout;  // none: the default applies
  bool answered;
  int settleMs;  // lets a late answer pass before the next case, which would take it for its own
};

void PrintTo(const PingCase& c, std::ostream* out) {
  *out << host::Utf8(c.host) << " time-out " << (c.timeout ? std::to_string(*c.timeout) : "default");
}

class PingIsolated : public Isolated, public ::testing::WithParamInterface<PingCase> {};

TEST_P(PingIsolated, AnswersOnlyWithinTheTimeOut) {
  const PingCase& c = GetParam();
  std::vector<host::Arg> args{host::A(c.host)};
  args.push_back(c.timeout ? host::A(*c.timeout) : host::Arg::Missing());
  const host::Result r = Host().Call(L"Ping", args);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.tag, v8abi::VTYPE_BOOL);
  EXPECT_EQ(r.boolean, c.answered && PingHasASocket());
  std::this_thread::sleep_for(std::chrono::milliseconds(c.settleMs));
}

// Loopback answers whenever Ping has a socket to send from; without one, nothing does.
class PingIsolatedLoopback : public Isolated {};

TEST_F(PingIsolatedLoopback, AnswersOnlyWithASocket) {
  const host::Result r = Host().Call(L"Ping", {host::A(L"127.0.0.1"), host::A(1000)});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.boolean, PingHasASocket());
}

// The far end's addresses: .2 answers at once, .3 after 250 ms, .4 after 1 s, .5 after 2 s, .6 after 3 s;
// .7 reports the host unreachable, .9 the time exceeded, both quoting the request; .8 answers with
// another sequence number.
INSTANTIATE_TEST_SUITE_P(
    FarEnd, PingIsolated,
    ::testing::Values(PingCase{L"10.213.0.2", std::nullopt, true, 0},
                      // Raised to 500 ms, these wait long enough for the answer after 250 ms.
                      PingCase{L"10.213.0.3", 100, true, 0}, PingCase{L"10.213.0.3", 0, true, 0},
                      PingCase{L"10.213.0.3", -20, true, 0},
                      // ... but not for the one after 1 s.
                      PingCase{L"10.213.0.4", 100, false, 1000}, PingCase{L"10.213.0.4", 1500, true, 0},
                      // The default of 2500 ms.
                      PingCase{L"10.213.0.5", std::nullopt, true, 0},
                      PingCase{L"10.213.0.5", 1500, false, 1000},
                      PingCase{L"10.213.0.6", std::nullopt, false, 1000},
                      PingCase{L"10.213.0.7", 1000, true, 0}, PingCase{L"10.213.0.9", 1000, true, 0},
                      PingCase{L"10.213.0.8", 600, false, 0},
                      PingCase{L"no-such-host.invalid", 1000, false, 0}));

}  // namespace
