// The UDP listener on Linux: the thread that reads every listener's socket, the one that posts their events,
// and the start-up's state, on epoll and the standard library's threads. The listener holder and the port
// search are the same as on Windows: network/UdpListener.h.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "binding/linux/FileDescriptor.h"
#include "network/UdpListener.h"
#include "network/portable/UdpMessages.h"

// One turn of a socket is one recvmmsg: a slot of the read size for each datagram of the turn in one
// block; then the datagrams' event texts are copied into the events, or the block itself goes with them
// (UdpReceiver::TakeTurn).
struct UdpListener::ReadArea {
  static constexpr size_t kBlockSize = static_cast<size_t>(udp::kReadsPerTurn) * udp::kReadBufferSize;
  ReadArea();
  // Reads into `next`, a block of kBlockSize bytes, from now on.
  void ReadInto(std::unique_ptr<char[]> next);
  // Whether there is a block to read into, making one where there is none (false when memory is short).
  bool HasBlock();
  std::unique_ptr<char[]> block;
  std::vector<iovec> slots;
  std::vector<mmsghdr> messages;
  std::vector<udp::EventBatch::Span> datagrams;  // the turn's datagrams in `block`, whole
  size_t datagramBytes = 0;                      // their bytes
  udp::EventBatch events;
};

// Every listener's socket is read by one thread, waiting on all of them at once with epoll. A second
// thread posts the events, since the host's ExternalEvent costs about as much as a read: the reads keep
// pace with the sockets and a burst waits in memory rather than overflowing a socket's buffer. The reads
// hand over their events a turn at a time. Both threads start with the first listener and run until the
// library's end, which, as the library is kept mapped for them from then on, comes with the process's exit:
// Stop ends them there, before anything they use goes.
class UdpReceiver {
 public:
  static UdpReceiver& Instance();  // lives until the process ends

  // False when the threads could not be started.
  bool Add(UdpListener* form);
  // Returns once the reading thread no longer reads the holder's socket.
  void Remove(UdpListener* form);
  // Hands the events to the posting thread, waiting while the queue is full; leaves `events` empty.
  void QueueEvents(udp::EventBatch& events);
  // Signals both threads and waits for them to end; events still queued are dropped, and no thread
  // starts again.
  void Stop();
  // The receiver if one was made, without making it.
  static UdpReceiver* Existing();

 private:
  UdpReceiver() = default;
  bool StartThreads();
  void ReadLoop();
  void HandOver(udp::EventBatch& events);  // QueueEvents, losing the events when there is no memory
  // Moves a turn's datagrams into the area's events: their texts copied, or, for large datagrams while the
  // posting thread keeps up, the datagrams handed over in their block of reads.
  void TakeTurn(UdpListener::ReadArea& area);
  void PostLoop();

  std::mutex lock_;  // held while the reading thread reads, and while the holders change
  std::unordered_set<UdpListener*> forms_;
  FileDescriptor epoll_;  // the reading thread's wait over every holder's socket

  std::mutex queueLock_;
  std::deque<udp::EventBatch> queued_;    // read and not yet posted, in the order read
  std::vector<udp::EventBatch> spare_;    // posted, kept for the reads to fill again
  size_t queuedBytes_ = 0;                // what queued_ holds
  bool readerWaits_ = false;              // the reading thread waits for room in the queue
  bool posterWaits_ = false;              // the posting thread waits for the queue to fill
  std::atomic<bool> anyQueued_{false};    // looked at without the lock while the posting thread spins
  std::condition_variable queuedSignal_;  // for a waiting posting thread
  std::condition_variable roomSignal_;    // the posting thread has emptied the queue

  std::thread reader_, poster_;
  FileDescriptor stopEvent_;           // in the reading thread's wait: set by Stop
  std::atomic<bool> stopping_{false};  // set under queueLock_, so that a waiting thread sees it
};

// One listener start-up: the port search of one UDPCreate, which waits for it to finish.
struct UdpStartUp {
  int32_t startPort = 0;
  int32_t port = 0;       // the port recorded, valid once `finished` is set
  bool recorded = false;  // false when the start-up ended without recording a port
  std::mutex lock;
  std::condition_variable signal;
  bool finished = false;  // set by the start-up when it ends
};
