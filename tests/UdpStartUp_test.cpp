// The start-up of a UDP listener on a slow machine: UDPCreate answers the port its own start-up found, and
// the start-up keeps the add-in loaded while it runs. The test takes the add-in's import of bind, so that
// a start-up can be slowed down or held at its first bind.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <atomic>
#include <memory>

#include "host/lib/EmulatedHost.h"
#include "tests/support/ImportRedirect.h"

namespace {

struct Winsock {
  Winsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Winsock() { WSACleanup(); }
} winsock;

std::atomic<DWORD> bindDelayMs{0};
// A held bind waits for `release`, then fails with `heldBindError` (0: goes on to the real bind).
std::atomic<bool> holdBind{false};
std::atomic<int> heldBindError{0};
HANDLE bindEntered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
HANDLE bindRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);

int WSAAPI SlowBind(SOCKET s, const sockaddr* address, int size) {
  if (holdBind.exchange(false)) {
    SetEvent(bindEntered);
    WaitForSingleObject(bindRelease, INFINITE);
    if (heldBindError != 0) {
      WSASetLastError(heldBindError);
      return SOCKET_ERROR;
    }
  }
  Sleep(bindDelayMs);
  return bind(s, address, size);
}

void TakeBind(host::EmulatedHost& h) {
  ASSERT_TRUE(
      testing_support::RedirectImport(h.Library(), "ws2_32.dll", "bind", reinterpret_cast<void*>(&SlowBind)));
}

bool Loaded(HMODULE module) {
  HMODULE found = nullptr;
  return GetModuleHandleExW(
             GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
             reinterpret_cast<LPCWSTR>(module), &found) != 0;
}

// A free port on all local addresses, and the one after it free too.
uint16_t FreePortPair() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    SOCKET probe = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    int size = sizeof(a);
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &size);
    const uint16_t port = ntohs(a.sin_port);
    SOCKET next = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    a.sin_port = htons(static_cast<uint16_t>(port + 1));
    const bool free = port < 65535 && bind(next, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    closesocket(next);
    closesocket(probe);
    if (free) return port;
  }
  ADD_FAILURE() << "no pair of free ports";
  return 0;
}

// Runs first: the listeners of the next test keep the add-in loaded until the process ends.
TEST(UdpStartUp, KeepsTheAddInLoadedUntilItEndsThoughTheHostUnloadsIt) {
  auto h = std::make_unique<host::EmulatedHost>();
  const HMODULE library = h->Library();
  TakeBind(*h);
  holdBind = true;
  heldBindError = WSAEACCES;  // the start-up then ends without a listener, which would pin the add-in
  // The start-up does not finish while its bind is held: UDPCreate gives up waiting and answers 0.
  const host::Result r = h->Call(L"UDPCreate", {host::A(int32_t{0})});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.integer, 0);
  ASSERT_EQ(WaitForSingleObject(bindEntered, 10000), WAIT_OBJECT_0) << "the start-up never reached its bind";

  const bool pinned = h->UnloadLibrary();
  EXPECT_TRUE(pinned) << "the host unloaded the add-in while its start-up thread was still inside it";
  if (!pinned) return;  // the held thread would return into unmapped code: it stays held
  SetEvent(bindRelease);
  for (int i = 0; i < 500 && Loaded(library); ++i) Sleep(20);
  EXPECT_FALSE(Loaded(library)) << "the start-up thread kept its hold on the add-in after it ended";
}

TEST(UdpStartUp, UDPCreateAnswersThePortItsOwnStartUpFoundThoughTheStartUpIsSlow) {
  host::EmulatedHost& h = *new host::EmulatedHost();  // never destroyed: listeners live until the end
  TakeBind(h);
  bindDelayMs = 400;  // each bind: a start-up that tries two ports takes 800 ms
  const uint16_t port = FreePortPair();
  // The first finds the port free; the second finds it taken by the first and moves on to the next.
  for (const int32_t expected : {int32_t{port}, int32_t{port + 1}}) {
    const host::Result r = h.Call(L"UDPCreate", {host::A(int32_t{port})});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.integer, expected);
  }
}

}  // namespace
