// The UDP listener's part (the original UDPFUnit) that is the same on every system: the holder of one UDP
// listener, the process-wide listener state and the port search of a start-up. The reading threads and the
// start-up's own thread are each system's (win/UdpListener.h, linux/UdpListener.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "network/Sockets.h"

namespace udp {

// Datagrams read from one socket before the others get their turn.
constexpr int kReadsPerTurn = 64;
// How long UDPCreate waits for its start-up to record a port.
constexpr uint32_t kStartUpWaitMs = 5000;
// What the events read and not yet posted may hold before the reads wait for the posts.
constexpr size_t kQueueLimitBytes = 64 * 1024 * 1024;
// How long the posting thread looks for more events before it sleeps.
constexpr int kPostSpinMicroseconds = 200;

}  // namespace udp

// One listener: a UDP socket bound on all local addresses whose datagrams become "UDP_READ" events. A
// bound holder lives until the process ends.
class UdpListener {
 public:
  enum class BindResult { Bound, PortInUse, Failed };

  UdpListener();
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  void SetPort(int32_t port) { defaultPort_ = port; }
  int32_t DefaultPort() const { return defaultPort_; }

  // Binds the default port's low 16 bits, raises the receive buffer and hands the socket to the reading
  // thread. A port in use leaves the holder unbound; its socket stays, so that a send from it still goes
  // out from a port of the system's choice.
  BindResult Activate();
  // The port the socket is bound to, 0 when it is not bound.
  uint16_t BoundPort() const { return net::LocalPort(socket_.Get()); }
  // Sends one datagram from the listener's own socket; false when it could not be sent.
  bool SendFrom(const sockaddr_in& to, const char* data, size_t size) const;

 private:
  friend class UdpReceiver;
  struct ReadArea;  // the reading thread's buffers: each system's own (win/ and linux/UdpListener.h)
  // Reads the datagrams waiting on the socket, at most one turn's worth, each into a queued event; the
  // count read, lost ones included. Each system's, as is the read event.
  int ReadWaiting(ReadArea& area);
  // The read event: the datagram kept for its event, or its event text queued.
  void OnDatagram(ReadArea& area, const char* data, size_t size);

  int32_t defaultPort_ = 100;
  net::SocketSession session_;
  net::Socket socket_;
  bool receiving_ = false;  // handed to the reading thread
};

// Process-wide state shared by every V8Uzi object. The start-up threads write it while the host's thread
// reads it, so each is one atomic value.
extern std::atomic<int32_t> UDPStartPort;
extern std::atomic<UdpListener*> UDPLastListener;  // the holder the last start-up kept, null before any
extern std::atomic<int32_t> UDPListenerPort;       // the port the last finished start-up recorded, 0 before

// The port search of one start-up: from `start` on, the first port that binds, or the last one tried. True
// when a port was recorded, in `recorded` and beside its holder in UDPLastListener. A search that cannot go
// on ends unrecorded, leaving the port its earlier value.
bool SearchPort(int32_t start, int32_t& recorded) noexcept;

// The system's reading and posting threads (win/UdpListener.cpp, linux/UdpListener.cpp), as the holder
// uses them: StartReceiving is false when the threads could not be started; StopReceiving returns once the
// holder's socket is no longer read.
bool StartReceiving(UdpListener* listener);
void StopReceiving(UdpListener* listener);
