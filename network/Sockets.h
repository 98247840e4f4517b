// Our thin layer over Windows Sockets: the library's start and release, sockets that close themselves,
// and the destination rule of the network methods.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <optional>
#include <string>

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

// Owns one socket; closes it when dropped.
class Socket {
 public:
  Socket() = default;
  explicit Socket(SOCKET s) : socket_(s) {}
  ~Socket() { Reset(); }
  Socket(Socket&& other) noexcept : socket_(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  SOCKET Get() const { return socket_; }
  bool Valid() const { return socket_ != INVALID_SOCKET; }
  SOCKET Release();
  void Reset(SOCKET s = INVALID_SOCKET);

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

// How the network methods reach a host: "LOCALHOST" in any letter case is 127.0.0.1, a dotted address is
// used as it is, any other name is looked up and its first address taken. Nothing when the name does not
// resolve. Needs a started session.
std::optional<in_addr> ResolveDestination(const std::string& host);

sockaddr_in MakeAddress(in_addr address, uint16_t port);

// Waits until the socket has data or the wait runs out: 1 readable, 0 ran out, -1 error.
int WaitReadable(SOCKET s, uint32_t timeoutMs);

}  // namespace net
