// UDPFUnit: the holder of one UDP listener, the process-wide listener state, and the start-up that
// searches a free port for a new listener.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "binding/WinHandles.h"
#include "network/Sockets.h"

// One listener: a UDP socket bound on all local addresses and the thread that turns its datagrams into
// "UDP_READ" events. A bound holder lives until the process ends.
class TUDPForm {
 public:
  enum class BindResult { Bound, PortInUse, Failed };

  TUDPForm();
  ~TUDPForm();
  TUDPForm(const TUDPForm&) = delete;
  TUDPForm& operator=(const TUDPForm&) = delete;

  void SetPort(int32_t port) { defaultPort_ = port; }
  int32_t DefaultPort() const { return defaultPort_; }

  // Binds the default port's low 16 bits and starts the receive thread. A port in use leaves the holder
  // unbound; its socket stays, so that a send from it still goes out from a port of the system's choice.
  BindResult Activate();
  // The port the socket is bound to, 0 when it is not bound.
  uint16_t BoundPort() const;
  // Sends one datagram from the listener's own socket; false when it could not be sent.
  bool SendFrom(const sockaddr_in& to, const char* data, size_t size) const;

 private:
  static DWORD WINAPI ReceiveThread(void* self);
  void ReceiveLoop();
  void IdUDPServer1UDPRead(const char* data, size_t size);

  int32_t defaultPort_ = 100;
  net::WinsockSession session_;
  net::Socket socket_;
  KernelHandle thread_;
  HMODULE module_ = nullptr;  // held by the receive thread, so that an unload cannot pull its code away
  std::atomic<bool> stopping_{false};
};

// Process-wide state shared by every V8Uzi object. The start-up threads write it while the host's thread
// reads it, so each is one atomic value.
extern std::atomic<int32_t> UDPStartPort;
extern std::atomic<TUDPForm*> UDPListenerForm;  // the holder the last start-up kept, null before any
extern std::atomic<int32_t> UDPListenerPort;    // the port the last finished start-up recorded, 0 before

// The thread procedure of one listener start-up.
DWORD WINAPI StartUDPListener(void*);

// How StartBase reaches the shell; tests swap the function to see what would be opened.
struct CentralBaseShell {
  using ShellExecuteFn = HINSTANCE(WINAPI*)(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, INT);
  ShellExecuteFn shellExecute;
};
CentralBaseShell& CentralBaseShellSeam();
