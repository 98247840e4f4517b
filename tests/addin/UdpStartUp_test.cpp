// The start-up of a UDP listener on a slow machine: UDPCreate answers the port its own start-up found, and
// the start-up keeps the add-in loaded while it runs. The test takes the add-in's calls of bind, so that a
// start-up can be slowed down or held at its first bind: on Windows by pointing the add-in's import at a
// function of the test, on Linux with a bind of the program's own, which the loader finds before the C
// library's (the build exports it), acting only on calls that come from the add-in.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <winsock2.h>

#include "tests/support/win/ImportRedirect.h"
#else
#include <dlfcn.h>
#include <link.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "host/lib/EmulatedHost.h"
#include "network/Sockets.h"
#include "tests/support/TestSupport.h"

namespace {

using testing_support::Signal;

std::atomic<int> bindDelayMs{0};
// A held bind waits for `release`, then fails with `heldBindError` (0: goes on to the real bind).
std::atomic<bool> holdBind{false};
std::atomic<int> heldBindError{0};
Signal bindEntered, bindRelease;

// What the add-in's bind does first: true when it is to fail with heldBindError.
bool HeldOrSlowed() {
  if (holdBind.exchange(false)) {
    bindEntered.Set();
    bindRelease.Wait(24 * 3600 * 1000);
    if (heldBindError != 0) return true;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(bindDelayMs.load()));
  return false;
}

#if defined(_WIN32)
using AddressSize = int;
constexpr int kAccessRefused = WSAEACCES;

struct Winsock {
  Winsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Winsock() { WSACleanup(); }
} winsock;

int WSAAPI SlowBind(SOCKET s, const sockaddr* address, int size) {
  if (HeldOrSlowed()) {
    WSASetLastError(heldBindError);
    return SOCKET_ERROR;
  }
  return bind(s, address, size);
}

void TakeBind(host::EmulatedHost& h) {
  ASSERT_TRUE(
      testing_support::RedirectImport(h.Library(), "ws2_32.dll", "bind", reinterpret_cast<void*>(&SlowBind)));
}

// Whether the module is still loaded.
class LoadWatch {
 public:
  explicit LoadWatch(HMODULE module) : module_(module) {}
  bool Loaded() const {
    HMODULE found = nullptr;
    return GetModuleHandleExW(
               GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
               reinterpret_cast<LPCWSTR>(module_), &found) != 0;
  }

 private:
  HMODULE module_;
};
#else
using AddressSize = socklen_t;
constexpr int kAccessRefused = EACCES;

// The add-in's file as the loader knows it; a call whose return address lies in it comes from the add-in.
std::string addInFile;

void TakeBind(host::EmulatedHost& h) {
  link_map* map = nullptr;
  ASSERT_EQ(dlinfo(h.Library(), RTLD_DI_LINKMAP, &map), 0);
  addInFile = map->l_name;
}

bool CalledFromTheAddIn(void* returnAddress) {
  Dl_info info{};
  return !addInFile.empty() && dladdr(returnAddress, &info) != 0 && info.dli_fname != nullptr &&
         addInFile == info.dli_fname;
}

// Whether the library is still loaded: asked by its file, the loader answers only if it has it.
class LoadWatch {
 public:
  explicit LoadWatch(void* library) {
    link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0) file_ = map->l_name;
  }
  bool Loaded() const {
    void* again = dlopen(file_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (again != nullptr) dlclose(again);
    return again != nullptr;
  }

 private:
  std::string file_;
};
#endif

// A free port on all local addresses, and the one after it free too.
uint16_t FreePortPair() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const net::SocketHandle probe = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    AddressSize size = sizeof(a);
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &size);
    const uint16_t port = ntohs(a.sin_port);
    const net::SocketHandle next = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    a.sin_port = htons(static_cast<uint16_t>(port + 1));
    const bool free = port < 65535 && bind(next, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    net::CloseSocket(next);
    net::CloseSocket(probe);
    if (free) return port;
  }
  ADD_FAILURE() << "no pair of free ports";
  return 0;
}

// Runs first: the listeners of the next test keep the add-in loaded until the process ends.
TEST(UdpStartUp, KeepsTheAddInLoadedUntilItEndsThoughTheHostUnloadsIt) {
  auto h = std::make_unique<host::EmulatedHost>();
  const LoadWatch library(h->Library());
  TakeBind(*h);
  holdBind = true;
  heldBindError = kAccessRefused;  // the start-up then ends without a listener, which would pin the add-in
  // The start-up does not finish while its bind is held: UDPCreate gives up waiting and answers 0.
  const host::Result r = h->Call(L"UDPCreate", {host::A(int32_t{0})});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.integer, 0);
  ASSERT_TRUE(bindEntered.Wait(10000)) << "the start-up never reached its bind";

  const bool pinned = h->UnloadLibrary();
  EXPECT_TRUE(pinned) << "the host unloaded the add-in while its start-up thread was still inside it";
  if (!pinned) return;  // the held thread would return into unmapped code: it stays held
  bindRelease.Set();
  for (int i = 0; i < 500 && library.Loaded(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(library.Loaded()) << "the start-up thread kept its hold on the add-in after it ended";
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

#if !defined(_WIN32)
// Every bind of the process comes here; the add-in's are held or slowed first.
extern "C" int bind(int s, const sockaddr* address, socklen_t size) {
  using BindFn = int (*)(int, const sockaddr*, socklen_t);
  static const BindFn system = reinterpret_cast<BindFn>(dlsym(RTLD_NEXT, "bind"));
  if (CalledFromTheAddIn(__builtin_return_address(0)) && HeldOrSlowed()) {
    errno = heldBindError;
    return -1;
  }
  return system(s, address, size);
}
#endif
