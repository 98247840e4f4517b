// Our thin layer over the system's sockets: the library's start and release, sockets that close
// themselves, waits with a time-out, and the destination rule of the network methods. Windows Sockets in
// win/Sockets.cpp, the Linux calls in linux/Sockets.cpp, what reads the same on both in Sockets.cpp; the
// code above this layer is the same for both.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "binding/portable/Owned.h"

namespace net {

#if defined(_WIN32)
using SocketHandle = SOCKET;
constexpr SocketHandle kNoSocket = INVALID_SOCKET;
#else
using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;
#endif

// Windows Sockets must be started before use and released after (WSAStartup, WSACleanup); the library
// counts starts, so sessions may nest and may live on several threads at once. Linux has nothing to start.
class SocketSession {
 public:
  // The version asked of Windows Sockets: high byte minor, low byte major.
  explicit SocketSession(uint16_t version = 0x0202);
  ~SocketSession();  // NOLINT(performance-trivially-destructible): Windows releases its library here
  SocketSession(const SocketSession&) = delete;
  SocketSession& operator=(const SocketSession&) = delete;
  bool Started() const { return started_; }

 private:
  bool started_ = false;
};

// An IPv4 socket of the type and protocol (SOCK_STREAM and IPPROTO_TCP, say); on Linux it is not inherited
// by programs the host starts. kNoSocket when none could be made.
SocketHandle OpenSocket(int type, int protocol);
// Here, so that a socket owner needs nothing but this header.
#if defined(_WIN32)
inline void CloseSocket(SocketHandle s) { closesocket(s); }
#else
inline void CloseSocket(SocketHandle s) { close(s); }
#endif

// A socket that closes itself when dropped.
struct SocketTraits {
  using Handle = SocketHandle;
  static Handle Empty() { return kNoSocket; }
  static bool IsEmpty(Handle s) { return s == kNoSocket; }
  static void Close(Handle s) { CloseSocket(s); }
};
using Socket = Owned<SocketTraits>;

// How the network methods reach a host: "LOCALHOST" in any letter case is 127.0.0.1, a dotted address is
// used as it is, any other name is looked up and its first address taken. Nothing when the name does not
// resolve. Needs a started session.
std::optional<in_addr> ResolveDestination(const std::string& host);
// The first IPv4 address the system's lookup lists for a name; nothing when it lists none. The last step
// of ResolveDestination.
std::optional<in_addr> FirstListedAddress(const std::string& host);

sockaddr_in MakeAddress(in_addr address, uint16_t port);

// Waits until the socket has data or the wait runs out: 1 readable, 0 ran out, -1 error.
int WaitReadable(SocketHandle s, uint32_t timeoutMs);
// Waits until the socket can take data or the wait runs out: 1 writable, 0 ran out, -1 error (a connect
// that failed shows here).
int WaitWritable(SocketHandle s, uint32_t timeoutMs);

bool SetBlocking(SocketHandle s, bool blocking);
// Whether the last call on this thread failed only because a connect of a socket that does not block
// goes on in the background.
bool ConnectPending();
// The error a connect ended with (SO_ERROR): 0 once it has succeeded.
int PendingError(SocketHandle s);

// One send or receive of at most 64 KiB: the bytes moved, 0 when the peer closed (receive), negative on an
// error. A send to a peer that has gone is an error, never a signal.
long SendSome(SocketHandle s, const uint8_t* data, size_t size);
long ReceiveSome(SocketHandle s, uint8_t* buffer, size_t capacity);

// The local port the socket is bound to, 0 when it is not bound.
uint16_t LocalPort(SocketHandle s);

// Whether the last call on this thread failed because the local address was in use (a bind).
bool AddressInUse();
// Asks for a receive buffer of `bytes`; the system may grant less, and the socket reports what it got.
void AskReceiveBuffer(SocketHandle s, int bytes);
// Sends one datagram; false when it could not be sent. A send never raises a signal.
bool SendDatagram(SocketHandle s, const sockaddr_in& to, const char* data, size_t size);

enum class DatagramRead {
  Read,     // a datagram of `length` bytes is in the buffer
  Skipped,  // one lost (longer than the buffer) or a report about an earlier send: the next one may follow
  None,     // nothing more waiting, or a failure the next read meets again
};
// Reads one waiting datagram. On Linux the read never waits; on Windows the socket must be one that does
// not block (an event select makes it so).
DatagramRead ReceiveDatagram(SocketHandle s, char* buffer, size_t size, size_t& length);

}  // namespace net
