// The UDP listener on Windows: the thread that reads every listener's socket, the one that posts their
// events, and the start-up's thread. The listener holder and the port search are the same on Linux:
// network/UdpListener.h.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "binding/win/WinHandles.h"
#include "network/UdpListener.h"
#include "network/portable/UdpMessages.h"

// Every listener's socket is read by one thread: a thread per listener would cost megabytes of address
// space each. A second thread posts the events, since the host's ExternalEvent costs about as much as a
// read: the reads keep pace with the sockets and a burst waits in memory rather than overflowing a socket's
// buffer. Both threads start with the first listener, hold their own references on the library and run
// until Stop.
class UdpReceiver {
 public:
  static UdpReceiver& Instance();  // lives until the process ends

  // False when the threads could not be started.
  bool Add(UdpListener* form);
  // Returns once the reading thread no longer reads the holder's socket.
  void Remove(UdpListener* form);
  // Queues the data of one "UDP_READ" event; waits while the queue is full.
  void QueueEvent(std::string text);
  // Signals the threads and waits for them to end; events still queued are dropped.
  void Stop();

 private:
  UdpReceiver() = default;
  bool StartThreads();
  static DWORD WINAPI ReadThreadProc(void* self);
  static DWORD WINAPI PostThreadProc(void* self);
  void ReadLoop();
  void PostLoop();
  void Assign(size_t index);    // ties the holder at `index` to the event of its wait slot
  void GiveBack(size_t bytes);  // posted texts leave the queue's count

  SRWLOCK lock_ = SRWLOCK_INIT;  // held while the reading thread reads, and while the holders change
  std::vector<UdpListener*> forms_;
  std::vector<KernelHandle> slotEvents_;  // one per wait slot; holder i waits on slot i % slot count
  KernelHandle wake_;                     // the holders changed, or the threads are to stop

  SRWLOCK queueLock_ = SRWLOCK_INIT;
  std::deque<std::string> queued_;      // read and not yet posted, in the order read
  size_t queuedBytes_ = 0;              // what the texts read and not yet posted hold
  bool readerWaits_ = false;            // the reading thread waits for room in the queue
  bool posterWaits_ = false;            // the posting thread waits for the queue to fill
  std::atomic<bool> anyQueued_{false};  // looked at without the lock while the posting thread spins
  KernelHandle queuedEvent_;            // set for a waiting posting thread
  KernelHandle roomEvent_;              // the posting thread has emptied the queue

  KernelHandle reader_, poster_;
  HMODULE readerModule_ = nullptr, posterModule_ = nullptr;  // the threads' references on the library
  std::atomic<bool> stopping_{false};
};

struct UdpListener::ReadArea {
  std::vector<char> buffer = std::vector<char>(udp::kReadBufferSize);
};

// One listener start-up: the port search of one UDPCreate, which waits for it to finish.
struct UdpStartUp {
  int32_t startPort = 0;
  int32_t port = 0;       // the port recorded, valid once `finished` is set
  bool recorded = false;  // false when the start-up ended without recording a port
  KernelHandle finished;  // set by the start-up when it ends
};

// The thread procedure of one listener start-up; takes a std::shared_ptr<UdpStartUp>* and the library
// reference taken for it, and ends with FreeLibraryAndExitThread.
DWORD WINAPI StartUDPListener(void* startUp);

// How StartBase reaches the shell; tests swap the function to see what would be opened.
struct CentralBaseShell {
  using ShellExecuteFn = HINSTANCE(WINAPI*)(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, INT);
  ShellExecuteFn shellExecute;
};
CentralBaseShell& CentralBaseShellSeam();
