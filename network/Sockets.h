// Our thin layer over Windows Sockets: the library's start and release, sockets that close themselves,
// and the destination rule of the network methods.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <optional>
#include <string>

#include "binding/WinHandles.h"

namespace net {

// WSAStartup for the life of the object and WSACleanup after a successful start. The library counts
// starts, so sessions may nest and may live on several threads at once.
class WinsockSession {
 public:
  explicit WinsockSession(WORD version = MAKEWORD(2, 2));
  ~WinsockSession();
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;
  bool Started() const { return started_; }

 private:
  bool started_ = false;
};

// A socket that closes itself when dropped.
struct SocketTraits {
  using Handle = SOCKET;
  static Handle Empty() { return INVALID_SOCKET; }
  static bool IsEmpty(Handle s) { return s == INVALID_SOCKET; }
  static void Close(Handle s) { closesocket(s); }
};
using Socket = Owned<SocketTraits>;

// How the network methods reach a host: "LOCALHOST" in any letter case is 127.0.0.1, a dotted address is
// used as it is, any other name is looked up and its first address taken. Nothing when the name does not
// resolve. Needs a started session.
std::optional<in_addr> ResolveDestination(const std::string& host);

sockaddr_in MakeAddress(in_addr address, uint16_t port);

// Waits until the socket has data or the wait runs out: 1 readable, 0 ran out, -1 error.
int WaitReadable(SOCKET s, uint32_t timeoutMs);

}  // namespace net
